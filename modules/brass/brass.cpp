#include "modules/brass/brass.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "modular/dsp/numbers.h"
#include "modular/records/background_work.h"
#include "modular/records/parameter_list.h"
#include "modular/records/record_slots.h"
#include "modular/records/report_writer.h"
#include "modular/records/wake_slot.h"
#include "modular/text/creation_line.h"
#include "modules/brass/brass_state.h"
#include "params/display_kind.h"
#include "platform/kept.h"

namespace
{
// One row of the parameter list, in list (and patch text) order. Kinds: 'f' float, 'i' int, and the
// per-note tables 'F' float, 'I' int, 'V' a row of 128 velocities per note.
struct t_brass_row
{
    const char* name;
    int id;
    char kind;
    float min;
    float max;
    float default_value;
    int display;
    bool saved;
};

const t_brass_row brass_rows[] = {
    {"reset_instrument", brass_reset_instrument, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, false},
    {"tuning_reset", brass_tuning_reset, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, false},
    {"tune_instrument", brass_tune_instrument, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, false},
    {"dump_instrument", brass_dump_instrument, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, false},
    {"impedance", brass_impedance, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, false},
    {"corresp_table", brass_corresp_table, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, false},
    {"tube_radius", brass_tube_radius, 'f', 0.001f, 0.05f, 0.007f, DisplayKind::Plain, true},
    {"tube_theta_degree", brass_tube_theta_degree, 'f', 0.0f, 5.0f, 0.0f, DisplayKind::Plain, true},
    {"tube_extremity", brass_tube_extremity, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, true},
    {"radiation_losses", brass_radiation_losses, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, true},
    {"tube_radius_rad", brass_tube_radius_rad, 'f', 0.0f, 0.1f, 0.0025f, DisplayKind::Plain, true},
    {"piston", brass_piston, 'i', 0.0f, 25.0f, 7.0f, DisplayKind::Plain, true},
    {"pitchbase", brass_pitchbase, 'i', 0.0f, 127.0f, 35.0f, DisplayKind::Plain, true},
    {"pitchtrack_wait", brass_pitchtrack_wait, 'i', 0.0f, 127.0f, 20.0f, DisplayKind::Plain, true},
    {"tuning_param_first_step", brass_tuning_param_first_step, 'f', 0.001f, 0.2f, 0.01f, DisplayKind::Plain,
     true},
    {"transient_nb_periods", brass_transient_nb_periods, 'i', 0.0f, 127.0f, 10.0f, DisplayKind::Plain, true},
    {"burger_coef", brass_burger_coef, 'f', 0.0f, 10.0f, 0.0f, DisplayKind::Plain, true},
    {"overblow_note", brass_overblow_note, 'i', 0.0f, 127.0f, 69.0f, DisplayKind::Plain, true},
    {"tube_losses_gain", brass_tube_losses_gain, 'f', 0.1f, 10.0f, 1.0f, DisplayKind::Plain, true},
    {"embouchure_radius", brass_embouchure_radius, 'f', 0.001f, 0.05f, 0.005f, DisplayKind::Plain, true},
    {"embouchure_length", brass_embouchure_length, 'f', 0.0f, 0.1f, 0.0f, DisplayKind::Plain, true},
    {"embouchure_conicity", brass_embouchure_conicity, 'f', 0.0f, 20.0f, 0.0f, DisplayKind::Plain, true},
    {"loss_embouchure", brass_loss_embouchure, 'f', 0.1f, 10.0f, 1.0f, DisplayKind::Plain, true},
    {"breath_sensitivity", brass_breath_sensitivity, 'f', 0.0f, 3.0f, 0.0f, DisplayKind::Plain, true},
    {"cup_radius", brass_cup_radius, 'f', 0.0f, 0.05f, 0.01f, DisplayKind::Plain, true},
    {"embouchure_gain", brass_embouchure_gain, 'f', 0.1f, 10.0f, 1.0f, DisplayKind::Plain, true},
    {"loss_embouchure_rad", brass_loss_embouchure_rad, 'f', 0.0f, 1.0f, 1.0f, DisplayKind::Plain, true},
    {"localized_variables", brass_localized_variables, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, true},
    {"reed_frequency", brass_reed_frequency, 'f', 0.0f, 4000.0f, 2205.2283f, DisplayKind::Frequency, false},
    {"reed_freq", brass_reed_freq, 'F', 0, 0, 0, DisplayKind::Position, false},
    {"frequency_shift", brass_frequency_shift, 'f', 0.0f, 127.0f, 0.0f, DisplayKind::Frequency, false},
    {"freq_shift", brass_freq_shift, 'F', 0, 0, 0, DisplayKind::Position, false},
    {"reed_quality_factor", brass_reed_quality_factor, 'f', 0.01f, 1.0f, 0.228268f, DisplayKind::Plain,
     false},
    {"reed_Q", brass_reed_Q, 'F', 0, 0, 0, DisplayKind::Position, false},
    {"reed_gain", brass_reed_gain, 'f', -5.0f, 5.0f, 1.0f, DisplayKind::Plain, true},
    {"reed_opening", brass_reed_opening, 'f', 0.0f, 1.0f, 0.05f, DisplayKind::Plain, true},
    {"reed_viscosity", brass_reed_viscosity, 'f', 0.01f, 1.0f, 0.01f, DisplayKind::Plain, true},
    {"U_a", brass_U_a, 'f', -5.0f, 5.0f, 0.0f, DisplayKind::Plain, false},
    {"reed_baU", brass_reed_baU, 'V', 0, 0, 0, DisplayKind::Position, false},
    {"zeta_tuning", brass_zeta_tuning, 'V', 0, 0, 0, DisplayKind::Position, false},
    {"reed_flow_inertia", brass_reed_flow_inertia, 'f', 0.0f, 10.0f, 0.0f, DisplayKind::Plain, true},
    {"reed_phase_lag", brass_reed_phase_lag, 'f', 0.0f, 360.0f, 100.0f, DisplayKind::Plain, false},
    {"reed_deph", brass_reed_deph, 'F', 0, 0, 0, DisplayKind::Position, false},
    {"mode", brass_mode, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, true},
    {"choc", brass_choc, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, true},
    {"tuning_done_led", brass_tuning_done_led, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, false},
    {"breath", brass_breath, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, true},
    {"breath_tune", brass_breath_tune, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, true},
    {"tuning_variable", brass_tuning_variable, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, true},
    {"mod_wheel", brass_mod_wheel, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, true},
    {"coarse", brass_coarse, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, true},
    {"full_range", brass_full_range, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, true},
    {"strong_reed", brass_strong_reed, 'i', 0.0f, 1.0f, 1.0f, DisplayKind::Switch, true},
    {"z_cor", brass_z_cor, 'f', 0.0f, 2.0f, 0.0f, DisplayKind::Plain, true},
    {"intepolation_time", brass_intepolation_time, 'f', 1.0f, 200.0f, 10.0f, DisplayKind::Plain, true},
    {"legato_intepolation_time", brass_legato_intepolation_time, 'f', 1.0f, 200.0f, 30.0f, DisplayKind::Plain,
     true},
    {"attack1_time", brass_attack1_time, 'f', 1.0f, 500.0f, 10.0f, DisplayKind::Plain, true},
    {"attack_mod", brass_attack_mod, 'f', 0.0f, 0.1f, 0.0f, DisplayKind::Plain, true},
    {"attack2_time", brass_attack2_time, 'f', 1.0f, 500.0f, 10.0f, DisplayKind::Plain, true},
    {"sustain_time", brass_sustain_time, 'f', 0.0f, 1.0f, 1.0f, DisplayKind::Plain, true},
    {"release_time", brass_release_time, 'f', 1.0f, 500.0f, 10.0f, DisplayKind::Plain, true},
    {"release_time_auto", brass_release_time_auto, 'f', 500.0f, 5000.0f, 1000.0f, DisplayKind::Plain, true},
    {"sustain_time_auto", brass_sustain_time_auto, 'f', 500.0f, 5000.0f, 1000.0f, DisplayKind::Plain, true},
    {"hole_closing_time", brass_hole_closing_time, 'f', 0.0f, 200.0f, 10.0f, DisplayKind::Plain, true},
    {"reed_slide_time", brass_reed_slide_time, 'f', 0.0f, 1000.0f, 10.0f, DisplayKind::Plain, true},
    {"noise_gain", brass_noise_gain, 'f', 0.0f, 10.0f, 1.0f, DisplayKind::Plain, true},
    {"vibrato_gain_gamma", brass_vibrato_gain_gamma, 'f', 0.0f, 5.0f, 1.0f, DisplayKind::Plain, true},
    {"vibrato_gain_zeta", brass_vibrato_gain_zeta, 'f', 0.0f, 5.0f, 1.0f, DisplayKind::Plain, true},
    {"noise_color", brass_noise_color, 'f', 0.001f, 1.0f, 1.0f, DisplayKind::Plain, true},
    {"reed_H", brass_reed_H, 'f', 0.0f, 2.0f, 0.157402f, DisplayKind::Plain, false},
    {"reed_height", brass_reed_height, 'F', 0, 0, 0, DisplayKind::Position, false},
    {"reed_W", brass_reed_W, 'f', 0.0f, 0.04f, 0.01f, DisplayKind::Plain, false},
    {"reed_width", brass_reed_width, 'F', 0, 0, 0, DisplayKind::Position, false},
    {"reed_mu", brass_reed_mu, 'f', 0.001f, 0.1f, 0.0231f, DisplayKind::Plain, false},
    {"vel_ref", brass_vel_ref, 'i', 0.0f, 127.0f, 64.0f, DisplayKind::Plain, true},
    {"gamma_ref", brass_gamma_ref, 'f', 0.0f, 1.0f, 0.75f, DisplayKind::Plain, true},
    {"reed_mass", brass_reed_mass, 'F', 0, 0, 0, DisplayKind::Position, false},
    {"vel_ref_tuning", brass_vel_ref_tuning, 'I', 0, 0, 0, DisplayKind::Position, false},
    {"tuning_done", brass_tuning_done, 'I', 0, 0, 0, DisplayKind::Position, false},
    {"gamma_ref_tuning", brass_gamma_ref_tuning, 'F', 0, 0, 0, DisplayKind::Position, false},
    {"baU_pitch", brass_baU_pitch, 'F', 0, 0, 0, DisplayKind::Position, false},
    {"Psi", brass_psi, 'f', 0.0f, 1000.0f, 0.0f, DisplayKind::Plain, true},
    {"zeta", brass_zeta, 'f', 0.0f, 3.0f, 0.211352f, DisplayKind::Plain, true},
    {"gamma_coef", brass_gamma_coef, 'F', 0, 0, 0, DisplayKind::Position, false},
    {"gamma_selector", brass_gamma_selector, 'f', 0.0f, 2.0f, 1.0f, DisplayKind::Plain, false},
    {"gamma_min", brass_gamma_min, 'F', 0, 0, 0, DisplayKind::Position, false},
    {"gamma_min_selector", brass_gamma_min_selector, 'f', 0.0f, 2.0f, 0.25f, DisplayKind::Plain, false},
    {"gamma_max", brass_gamma_max, 'F', 0, 0, 0, DisplayKind::Position, false},
    {"gamma_max_selector", brass_gamma_max_selector, 'f', 0.0f, 2.0f, 1.1f, DisplayKind::Plain, false},
    {"gamma_meter", brass_gamma_meter, 'f', 0.0f, 2.0f, 0.0f, DisplayKind::Plain, false},
    {"note_corresp_table", brass_note_corresp_table, 'I', 0, 0, 0, DisplayKind::Position, false},
    {"note_selector", brass_note_selector, 'i', 0.0f, 127.0f, 0.0f, DisplayKind::Plain, false},
    {"pitch_tracking", brass_pitch_tracking, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, false},
    {"pitch_tracking_bp_Q", brass_pitch_tracking_bp_Q, 'f', 0.1f, 3.0f, 0.8f, DisplayKind::Plain, true},
    {"pitch_tracking_bp_width", brass_pitch_tracking_bp_width, 'f', 1.0f, 2.0f, 1.2f, DisplayKind::Plain,
     true},
    {"pitch_detected", brass_pitch_detected, 'f', 0.9f, 1.1f, 0.0f, DisplayKind::Plain, true},
    {"correct_pitch", brass_correct_pitch, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, true},
    {"length_correction_minus", brass_length_correction_minus, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch,
     false},
    {"length_correction_plus", brass_length_correction_plus, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch,
     false},
    {"length_correction", brass_length_correction, 'I', 0, 0, 0, DisplayKind::Position, false},
    {"tube_D", brass_tube_D, 'I', 0, 0, 0, DisplayKind::Position, false},
    {"reg_D", brass_reg_D, 'I', 0, 0, 0, DisplayKind::Position, false},
    {"transient_filter", brass_transient_filter, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, true},
    {"tr_filter_Q", brass_tr_filter_Q, 'f', 0.0f, 128.0f, 50.0f, DisplayKind::Plain, true},
    {"tuning_switch", brass_tuning_switch, 'i', 0.0f, 1.0f, 0.0f, DisplayKind::Switch, true},
    {"ap", brass_ap, 'f', 0.0f, 1.0f, 0.0f, DisplayKind::Plain, true},
    {"register_hole", brass_register_hole, 'f', 0.0f, 1.0f, 0.86f, DisplayKind::Plain, true},
};

static_assert(sizeof(brass_rows) / sizeof(brass_rows[0]) == brass_parameter_count, "one row per parameter");

constexpr uint32_t not_loaded_not_saved = parameter_not_loaded | parameter_not_saved;
} // namespace

// Made by the first brass module's creation, not as the library loads: most instruments have none, and the
// table is five megabytes that a host loading the plug-in would otherwise make and keep. The C library's
// once, unlike the language's guard, starts afresh in a child forked while another thread made it. Never
// destroyed: a host's thread may play while another ends the process.
namespace
{
std::once_flag brassTanhMade;
const double* brassTanh = nullptr;
} // namespace

const double* brass_tanh_table()
{
    std::call_once(brassTanhMade,
                   []
                   {
                       auto& values = kept_for_the_process(new std::vector<double>(brass_tanh_size));
                       for (int j = 0; j < brass_tanh_size; ++j)
                           values[j] = std::tanh(j / 65536.0);
                       brassTanh = values.data();
                   });
    return brassTanh;
}

double brass_burger(double x, double a)
{
    const double y = 1.0 - a * x;
    const double inner = std::fabs((std::atan(5.0 * y) / dsp::pi + 0.5) * y + 0.06360900502471);
    return 2.5 * (1.0 - std::pow(inner, 0.4)) / a;
}

float brass_value(const t_brass* self, int id)
{
    if (id < 0 || id > brass_highest_id || self->by_id[id] == nullptr)
        return 0.0f;
    return self->by_id[id]->getValue();
}

float brass_held(const t_brass* self, int id)
{
    if (id >= 0 && id <= brass_highest_id)
        for (const BrassFloat& held : self->floats)
            if (self->by_id[id] == &held)
                return std::fmin(std::fmax(held.holder.value, held.holder.min), held.holder.max);
    return brass_value(self, id);
}

int brass_int(const t_brass* self, int id)
{
    // A whole-number control is used within its declared range: a loaded note number of INT_MIN would
    // otherwise overflow the note arithmetic. The stored value stays as loaded.
    if (id >= 0 && id <= brass_highest_id)
        for (const BrassInt& held : self->ints)
            if (self->by_id[id] == &held)
                return std::clamp(held.holder.value, held.holder.min, held.holder.max);
    return static_cast<int>(std::lround(brass_value(self, id)));
}

void brass_set_value(t_brass* self, int id, float value)
{
    if (id >= 0 && id <= brass_highest_id && self->by_id[id] != nullptr)
        self->by_id[id]->setValue(value);
}

void brass_notify(t_brass* self, int id)
{
    // A record without a sink has nobody to tell.
    if (self->header.sink == nullptr || id < 0 || id > brass_highest_id || self->by_id[id] == nullptr)
        return;
    self->header.sink->writeInt(&self->header, id, self->by_id[id]->getMidiValue());
}

static void init_parameters(t_brass* self)
{
    int floats = 0;
    int ints = 0;
    int float_tables = 0;
    int int_tables = 0;
    int note_vel_tables = 0;
    for (const t_brass_row& row : brass_rows)
    {
        Parameter* parameter = nullptr;
        switch (row.kind)
        {
        case 'f':
        {
            BrassFloat& p = self->floats[floats++];
            p.init(row.id, row.min, row.max, row.default_value, row.name, row.display);
            parameter = &p;
            break;
        }
        case 'i':
        {
            BrassInt& p = self->ints[ints++];
            p.init(row.id, row.min, row.max, row.default_value, row.name, row.display);
            parameter = &p;
            break;
        }
        case 'F':
        {
            ArrayParameter<float>& p = self->float_tables[float_tables++];
            p.id = row.id;
            p.name = row.name;
            p.elements.assign(brass_notes, 0.0f);
            parameter = &p;
            break;
        }
        case 'I':
        {
            ArrayParameter<int>& p = self->int_tables[int_tables++];
            p.id = row.id;
            p.name = row.name;
            p.elements.assign(brass_notes, 0);
            parameter = &p;
            break;
        }
        default:
        {
            ArrayParameter<t_note_vel_control>& p = self->note_vel_tables[note_vel_tables++];
            p.id = row.id;
            p.name = row.name;
            p.elements.assign(brass_notes, t_note_vel_control{});
            parameter = &p;
            break;
        }
        }
        self->by_id[row.id] = parameter;
    }
}

template <class T> static T* table_data(t_brass* self, int id)
{
    return static_cast<ArrayParameter<T>*>(self->by_id[id])->elements.data();
}

static void bind_tables(t_brass* self)
{
    self->gamma_coef = table_data<float>(self, brass_gamma_coef);
    self->gamma_min = table_data<float>(self, brass_gamma_min);
    self->gamma_max = table_data<float>(self, brass_gamma_max);
    self->freq_shift = table_data<float>(self, brass_freq_shift);
    self->reed_freq = table_data<float>(self, brass_reed_freq);
    self->reed_deph = table_data<float>(self, brass_reed_deph);
    self->reed_Q = table_data<float>(self, brass_reed_Q);
    self->reed_mass = table_data<float>(self, brass_reed_mass);
    self->reed_height = table_data<float>(self, brass_reed_height);
    self->reed_width = table_data<float>(self, brass_reed_width);
    self->gamma_ref_tuning = table_data<float>(self, brass_gamma_ref_tuning);
    self->baU_pitch = table_data<float>(self, brass_baU_pitch);
    self->note_corresp_table = table_data<int>(self, brass_note_corresp_table);
    self->vel_ref_tuning = table_data<int>(self, brass_vel_ref_tuning);
    self->tuning_done = table_data<int>(self, brass_tuning_done);
    self->length_correction = table_data<int>(self, brass_length_correction);
    self->tube_D = table_data<int>(self, brass_tube_D);
    self->reg_D = table_data<int>(self, brass_reg_D);
    self->zeta_tuning = table_data<t_note_vel_control>(self, brass_zeta_tuning);
    self->reed_baU = table_data<t_note_vel_control>(self, brass_reed_baU);
}

static void register_parameters(t_brass* self)
{
    for (const t_brass_row& row : brass_rows)
    {
        uint32_t flags = 0;
        if (row.kind == 'F' || row.kind == 'I' || row.kind == 'V')
            flags = parameter_not_saved;
        else if (!row.saved)
            flags = not_loaded_not_saved;
        module_add_parameter(&self->header, self->by_id[row.id], flags);
    }
}

static void init_modes(t_brass* self)
{
    self->coarse_on = 0.0;
    self->full_range_on = 0;
    // The weak reed's voicing comes first; creation then switches to the strong reed as "strong_reed" says.
    self->strong_reed_flag = 0;
    self->localized_flag = 0;
    self->end_reflection_sign = 1.0;
    self->radiation_switch = 1.0;
    self->tube_angle = brass_value(self, brass_tube_theta_degree) * 0.017453292519943278;
    self->embouchure_angle = brass_value(self, brass_embouchure_conicity) * 0.017453292519943278;
    // The lip form follows "mode" from the start, as it does when a saved patch is loaded again.
    self->lip_form = brass_int(self, brass_mode) == 0 ? 1.0 : -1.0;
    self->choc_sign = -1.0;
    self->breath_mode = 'b';
    self->wheel_mode = 0;
    self->transient_on = 0;
    self->measure_on = 0;
    self->tuning_on = 0;
    // The playing configuration: the flow offset glides between notes, as "tuning_switch" 0 sets it.
    self->zeta_glide_mode = 'm';
}

static void init_performance(t_brass* self)
{
    self->gate_prev = 0.0;
    self->velocity = 0.5;
    self->current_note = 60;
    self->previous_note = 60;
    self->interval = 0;
    self->expected_period = self->note_period[60];
    self->velocity_index = 64;
    self->velocity_target = 0.0;
    self->envelope_state = 'Z';
    self->dynamics_mode = 'c';
    self->follow_state = 'e';
    self->zeta = brass_value(self, brass_zeta);
    self->zeta_target = self->zeta;
    self->zeta_step = 0.0;
    self->glide_moves = brass_moves_U_a;
    self->glide_target = 0.0;
    self->glide_step = 0.0;
    self->tuned_table = brass_tuned_baU_pitch;
    self->w_cur = 1.0;
    self->w_prev = 1.0;
    self->pitch_ratio = 1.0;
    self->gamma_vibrato = 1.0;
    self->zeta_vibrato = 1.0;
    self->tuning_state = 'n';
    self->transient_passed = 1;
    self->pitch_verdict = '|';
    // The playing configuration that "tuning_switch" 0 sets: pitch correction moves the flow offset.
    self->searched = brass_moves_U_a;
    self->search_direction = 1;
    self->lower_bound = -3.5;
    self->upper_bound = 3.5;
    self->tuned_row_zeta = false;
    self->tuned_row_note = 64;
    self->search_low_limit = -std::numeric_limits<double>::infinity();
    self->search_high_limit = std::numeric_limits<double>::infinity();
    self->random_state = 1;
    self->noise_for_breath = std::numeric_limits<double>::quiet_NaN();
    self->burger_prev_coef = std::numeric_limits<double>::quiet_NaN();
}

static int brass_get_capability(t_module* record, int code, ...);

// A host's reset (its switch-on, a patch loaded) puts the unplayed copy in place of what the playing left:
// the settings, the playing and the parameter values a fresh module sent the same messages has. The bore
// stops, and the lip starts from the copy's without a crossfade; the breath noise's generator, which draws at
// every sample, starts over at the next note. So what was played before the switch-on, and how long the
// module ran before its first note, changes no sample of the notes after it. A retuning on its way stays, on
// the module's own timeline, and lands as it lands in the copy.
static void brass_reset(t_module* record)
{
    t_brass* self = brass_of(record);
    const t_brass* copy = self->unplayed;
    static_cast<t_brass_settings&>(*self) = *copy;
    static_cast<t_brass_play&>(*self) = *copy;
    for (int k = 0; k < 55; ++k)
    {
        self->floats[k].driver = copy->floats[k].driver;
        self->floats[k].holder = copy->floats[k].holder;
    }
    for (int k = 0; k < 32; ++k)
    {
        self->ints[k].driver = copy->ints[k].driver;
        self->ints[k].holder = copy->ints[k].holder;
    }
    for (int k = 0; k < 12; ++k)
        std::copy(copy->float_tables[k].elements.begin(), copy->float_tables[k].elements.end(),
                  self->float_tables[k].elements.begin());
    for (int k = 0; k < 6; ++k)
        std::copy(copy->int_tables[k].elements.begin(), copy->int_tables[k].elements.end(),
                  self->int_tables[k].elements.begin());
    for (int k = 0; k < 2; ++k)
        std::copy(copy->note_vel_tables[k].elements.begin(), copy->note_vel_tables[k].elements.end(),
                  self->note_vel_tables[k].elements.begin());
    brass_take_copys_retunings(self);
    std::memset(self->pressure_line, 0, sizeof(self->pressure_line));
    std::memset(self->flow_line, 0, sizeof(self->flow_line));
    std::memset(self->opening_line, 0, sizeof(self->opening_line));
    std::memset(self->fundamental_line, 0, sizeof(self->fundamental_line));
    brass_copy_lip_set(self);
    self->lip_delay_glide = t_ramp{static_cast<double>(self->Da), static_cast<double>(self->Da), 0.0};
    self->phase_fade = self->slide_fade = 1.0;
    self->noise_restart_pending = true;
}

// A time saver's wake after a message reached the sleeping module: a message takes effect as it comes, so
// the wake leaves the playing as it is, as it does for a module awake.
static void brass_wake(t_module*) {}

// Every message reaches the unplayed copy as well, whether or not it changes what the played record holds
// (a value a note shows in an editor, sent again), and the copy's notices run on the copy. A retuning the
// message asks for is asked once both sides have taken it.
static int brass_set_parameter(t_module* record, t_message* message)
{
    t_brass* self = brass_of(record);
    if (message != nullptr)
    {
        t_message copied = *message;
        module_default_set_parameter(&self->unplayed->header, &copied);
    }
    module_default_set_parameter(record, message);
    brass_ask_retuning(self);
    return 0;
}

static void brass_set_sampling_rate(t_module* record, int rate)
{
    t_brass* self = brass_of(record);
    record_keep_positive_rate<t_brass, &t_brass::sample_rate>(record, rate);
    if (self->unplayed != nullptr)
        self->unplayed->sample_rate = self->sample_rate;
}

static void brass_destroy(t_module* record)
{
    t_brass* self = brass_of(record);
    if (self->unplayed != nullptr)
        module_free_tree(&self->unplayed->header);
    record_destroy_state<t_brass>(record);
}

// Builds a record at `rate` as creation leaves it, its parameters registered: the played record and its copy
// alike.
static void build_brass(t_brass* self, float rate)
{
    self->header.parameter_changed = brass_parameter_changed;
    self->header.destroy = record_destroy_state<t_brass>;
    self->played = self;
    self->side = 0;

    self->sample_rate = rate;
    self->sample_rate_d = rate;
    self->sample_period = 1.0 / self->sample_rate_d;
    self->nyquist = 0.5 * self->sample_rate_d;
    self->lowest_lip_frequency = self->sample_rate_d * 6.104260774020266e-5;
    self->a4 = 440.0;
    for (int n = 0; n < brass_notes; ++n)
    {
        self->note_frequency[n] = self->a4 * std::exp((n - 69) * 0.057762265);
        self->note_period[n] = 1.0 / self->note_frequency[n];
    }
    brass_tanh_table();

    init_parameters(self);
    bind_tables(self);
    // No retuning wrote the delay tables yet: they are counted at 44.1 kHz.
    std::fill(self->tables.delay_rate, self->tables.delay_rate + brass_notes, 44100.0f);
    init_modes(self);
    brass_set_lengths(self);
    brass_bore_geometry_now(self);
    // The middle notes reflect as the bore response gives them, as the "tube_radius" and "ap" lines of a
    // loaded patch leave them.
    brass_bore_response_range(self);
    self->current_note = 60;
    self->previous_note = 60;
    self->lip_omega = 2.0 * dsp::pi * brass_value(self, brass_reed_frequency);
    brass_update_lip_filter(self);
    brass_copy_lip_set(self);
    self->reed_frequency_setting = brass_held(self, brass_reed_frequency);
    self->lip_omega_setting = self->lip_omega;
    init_performance(self);
    brass_clear_delay_lines(self);
    brass_set_interpolation_time(self, brass_value(self, brass_intepolation_time));
    brass_build_note_filters(self);
    brass_build_note_bandpass_filters(self);

    for (int n = 0; n < brass_notes; ++n)
    {
        self->reed_mass[n] = brass_value(self, brass_reed_mu);
        self->vel_ref_tuning[n] = brass_int(self, brass_vel_ref);
        self->gamma_ref_tuning[n] = brass_value(self, brass_gamma_ref);
        self->reed_freq[n] = brass_value(self, brass_reed_frequency);
        self->reed_height[n] = brass_value(self, brass_reed_H);
        self->reed_width[n] = brass_value(self, brass_reed_W);
        self->gamma_min[n] = brass_value(self, brass_gamma_min_selector);
        self->gamma_max[n] = brass_value(self, brass_gamma_max_selector);
        self->baU_pitch[n] = 0.0f;
        self->tuning_done[n] = 1;
    }
    // The weak reed's voicing, the one its retuning is made for: the note gains and friction of the editors'
    // lip, then the note tables' own lips (649.2283 Hz).
    brass_update_note_gains(self);
    brass_update_note_friction(self);
    brass_init_note_table(self);
    brass_update_note_opening_saturation(self);
    brass_reset_tuned_rows(self);
    std::copy(self->note_corresp_table, self->note_corresp_table + brass_notes,
              self->other_reed.note_corresp);
    // The strong reed, on by default, then puts each lip at its note's own frequency with the gains and
    // friction of those lips, keeping the weak reed's voicing aside: the state a load of the module's own
    // patch leaves, so a fresh module plays as if its defaults had been sent to it.
    brass_switch_reed(self, brass_int(self, brass_strong_reed));
    register_parameters(self);
}

t_module* create_brass(const char* line)
{
    CreationLine creation(line);
    const float rate = creation.rate();
    creation.blockSize();
    t_brass* self = module_new_record<t_brass>(creation, 7, 2, "brass");
    if (self == nullptr)
        return nullptr;
    t_brass* copy = module_new_record<t_brass>(7, 2, "brass", creation.name());
    if (copy == nullptr)
    {
        module_free_tree(&self->header);
        return nullptr;
    }
    build_brass(self, rate);
    build_brass(copy, rate);
    self->unplayed = copy;
    copy->played = self;
    copy->side = 1;
    t_module* record = &self->header;
    record->process = brass_process;
    record->set_sampling_rate = brass_set_sampling_rate;
    record->destroy = brass_destroy;
    record->get_capability = brass_get_capability;
    record->reset = brass_reset;
    record->set_parameter = brass_set_parameter;
    return record;
}

// The retuning is handed out as background work, so the owner of the graph runs it off the audio thread; a
// time saver's wake has a slot of its own.
static int brass_get_capability(t_module* record, int code, ...)
{
    if (code != background_work && code != wake_slot)
        return 0;
    va_list arguments;
    va_start(arguments, code);
    if (code == wake_slot)
    {
        auto* slot = va_arg(arguments, t_wake_slot*);
        va_end(arguments);
        if (slot == nullptr)
            return 0;
        *slot = brass_wake;
        return 1;
    }
    auto* work = va_arg(arguments, t_background_work*);
    va_end(arguments);
    if (work == nullptr)
        return 0;
    work->pending = brass_retuning_pending;
    work->run = brass_run_retuning;
    work->finish = brass_finish_retuning;
    work->late = brass_late_retunings;
    work->late_waiting = brass_late_retunings_waiting;
    work->record = record;
    return 1;
}

bool brass_retuning_pending(t_module* record)
{
    return record != nullptr && brass_of(record)->job.load(std::memory_order_acquire) == brass_job_requested;
}

bool brass_run_retuning(t_module* record)
{
    if (record == nullptr)
        return false;
    t_brass* self = brass_of(record);
    int expected = brass_job_requested;
    if (!self->job.compare_exchange_strong(expected, brass_job_running, std::memory_order_acquire))
        return false;
    // Each side's inputs, the copy's only where they differ. The bore geometry first: the strong-reed method
    // retunes from it, the weak-reed one runs it again.
    const t_brass_request& r = self->job_request;
    for (int k = 0; k < (r.apart ? 2 : 1); ++k)
    {
        brass_compute_bore_geometry(r.inputs[k], self->job_tables[k].bore);
        if (r.inputs[k].strong_reed)
            brass_build_note_tables_alt(r.inputs[k], self->job_tables[k]);
        else
            brass_build_note_tables(r.inputs[k], self->job_tables[k]);
    }
    self->job.store(brass_job_ready, std::memory_order_release);
    return true;
}

bool brass_finish_retuning(t_module* record)
{
    return record != nullptr && brass_finish_retuning_now(brass_of(record));
}

unsigned brass_late_retunings(t_module* record)
{
    return record != nullptr ? brass_of(record)->late_takes.load(std::memory_order_relaxed) : 0u;
}

unsigned brass_late_retunings_waiting(t_module* record)
{
    if (record == nullptr)
        return 0u;
    const t_brass* self = brass_of(record);
    // Taken ones counted after the late ones: never more taken than counted, on any thread.
    const unsigned taken = self->late_taken.load(std::memory_order_acquire);
    const unsigned late = self->late_takes.load(std::memory_order_acquire);
    return late > taken ? late - taken : 0u;
}

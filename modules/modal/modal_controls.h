// The parameters the struck and the bowed mode banks share (amplitude, damping, damp_freq, modulation,
// amp_freq, freq_dev): their parameter-table rows, and the change of sample rate.
#pragma once

#include <algorithm>
#include <ostream>
#include <string>

#include "modular/records/parameter_table.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modules/modal/modal_curves.h"
#include "modules/modal/modal_objects.h"
#include "modules/modal/mode_bank.h"

// Frequencies and damping per sample follow a new rate; a rate below 1 changes nothing.
void modal_controls_rescale(t_modal_controls& controls, t_mode_bank& bank, int rate);

// Messages carry positions 0..127; beyond them the curves leave the range the banks stay stable in.
inline float modal_held_position(float v)
{
    return std::min(std::max(v, 0.0f), 127.0f);
}

// A curve of modal_curves.h taken at the held position, and its reading back to a position.
template <float (*Curve)(float)> float modal_held_curve(float v)
{
    return Curve(modal_held_position(v));
}
template <int (*Position)(float)> double modal_curve_position(double value)
{
    return Position(static_cast<float>(value));
}

// The shared rows of a bank record R holding `controls` and `bank`. amp_freq and freq_dev have other ids
// in each bank; the others have the ids of t_mode_bank_param in both.
template <class R> struct t_modal_control_rows
{
    static constexpr auto self = record_state<R>;
    static void* amplitude(t_module* record) { return &self(record)->controls.amplitude; }
    static void* damping(t_module* record) { return &self(record)->bank.damping[0]; }
    static void* damp_freq(t_module* record) { return &self(record)->controls.damp_freq; }
    static void* modulation(t_module* record) { return &self(record)->controls.modulation; }
    static void* amp_freq(t_module* record) { return &self(record)->controls.amp_freq; }
    static void* freq_dev(t_module* record) { return &self(record)->controls.freq_dev; }

    static void set_damping(t_module* record, const t_message*, float v, int)
    {
        R* r = self(record);
        mode_bank_set_damping(r->bank, modal_damping_from(modal_held_position(v)), r->controls.sample_rate);
        r->controls.recompute = 1;
    }
    static void load_damping(t_module* record, const std::string& text)
    {
        R* r = self(record);
        mode_bank_set_damping(r->bank, modal_loaded_damping(text), r->controls.sample_rate);
        r->controls.recompute = 1;
    }
    static void recompute(t_module* record) { self(record)->controls.recompute = 1; }
    static void load_damp_freq(t_module* record, const std::string& text)
    {
        R* r = self(record);
        r->controls.damp_freq = modal_loaded_damp_freq(text);
        r->controls.recompute = 1;
    }
    static void load_amplitude(t_module* record, const std::string& text)
    {
        self(record)->controls.amplitude = modal_loaded_level(text);
    }
    // This key's width differs between the banks.
    template <int Width>
    static void save_amp_freq(const t_module* record, std::ostream& out, const char* indent)
    {
        record_write_float(out, indent, "amp_freq", Width, record_view<R>(record)->controls.amp_freq, true);
    }

    // Saved in this order, damping first, amp_freq's key in `AmpFreqWidth` columns.
    static constexpr t_parameter_row damping_row()
    {
        return field_row(row_float, mode_bank_damping, "damping", damping)
            .setting_with(set_damping)
            .converted(nullptr, modal_curve_position<modal_damping_position>)
            .loading_with(load_damping);
    }
    static constexpr t_parameter_row damp_freq_row()
    {
        return field_row(row_float, mode_bank_damp_freq, "damp_freq", damp_freq)
            .converted(modal_held_curve<modal_damp_freq_from>, modal_curve_position<modal_damp_freq_position>)
            .on_change(recompute)
            .loading_with(load_damp_freq);
    }
    template <int AmpFreqWidth> static constexpr t_parameter_row amp_freq_row(int id)
    {
        return field_row(row_float, id, "amp_freq", amp_freq)
            .converted(modal_held_curve<modal_amp_freq_from>, modal_curve_position<modal_amp_freq_position>)
            .saving_with(save_amp_freq<AmpFreqWidth>);
    }
    static constexpr t_parameter_row amplitude_row()
    {
        return field_row(row_float, mode_bank_amplitude, "amplitude", amplitude)
            .converted(modal_held_curve<modal_amplitude_from>, modal_curve_position<modal_amplitude_position>)
            .loading_with(load_amplitude);
    }
    static constexpr t_parameter_row modulation_row()
    {
        return field_row(row_float, mode_bank_modulation, "modulation", modulation)
            .converted(modal_held_curve<modal_depth_from>, modal_curve_position<modal_depth_position>);
    }
    static constexpr t_parameter_row freq_dev_row(int id)
    {
        return field_row(row_float, id, "freq_dev", freq_dev)
            .converted(modal_held_curve<modal_depth_from>, modal_curve_position<modal_depth_position>);
    }
};

template <class R> void modal_bank_set_sampling_rate(t_module* record, int rate)
{
    R* self = record_state<R>(record);
    modal_controls_rescale(self->controls, self->bank, rate);
}

// Reads a bank's line with its model (modal_bank_line_read) and makes its record R (holding `controls`,
// `bank`, `excitation`, `listening` and `reserved`) of three inputs and one output: the sampling-rate and
// destroy slots both banks fill alike, its controls started at the line's rate and the line's points kept.
// Null for a refused line or without memory; `read` keeps what the line said.
template <class R>
R* modal_bank_new_record(const char* line, const t_modal_model* model, const char* type_name,
                         t_modal_bank_line& read)
{
    if (!modal_bank_line_read(line, model, read))
        return nullptr;
    R* self = module_new_record<R>(3, 1, type_name, read.name.c_str());
    if (self == nullptr)
        return nullptr;
    self->header.set_sampling_rate = modal_bank_set_sampling_rate<R>;
    self->header.destroy = record_destroy_state<R>;
    modal_controls_start(self->controls, read.rate);
    self->excitation = read.excitation;
    self->listening = read.listening;
    self->reserved = read.reserved;
    return self;
}

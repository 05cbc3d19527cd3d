#include "modules/modal/modal_controls.h"

#include <ostream>

#include "modular/record_helpers.h"
#include "modules/modal/modal_curves.h"

namespace
{
enum : int
{
    id_amplitude = 1,
    id_damping = 3,
    id_damp_freq = 4,
    id_modulation = 6,
};

constexpr int key_width = 14;
} // namespace

bool modal_controls_set(t_modal_controls& controls, t_mode_bank& bank, const t_modal_control_ids& ids, int id,
                        float v)
{
    if (id == id_amplitude)
        controls.amplitude = modal_amplitude_from(v);
    else if (id == id_damping)
    {
        mode_bank_set_damping(bank, modal_damping_from(v), controls.sample_rate);
        controls.recompute = 1;
    }
    else if (id == id_damp_freq)
    {
        controls.damp_freq = modal_damp_freq_from(v);
        controls.recompute = 1;
    }
    else if (id == id_modulation)
        controls.modulation = modal_depth_from(v);
    else if (id == ids.freq_dev)
        controls.freq_dev = modal_depth_from(v);
    else if (id == ids.amp_freq)
        controls.amp_freq = modal_amp_freq_from(v);
    else
        return false;
    return true;
}

bool modal_controls_get(const t_modal_controls& controls, const t_mode_bank& bank,
                        const t_modal_control_ids& ids, int id, int& position)
{
    if (id == id_amplitude)
        position = modal_amplitude_position(controls.amplitude);
    else if (id == id_damping)
        position = modal_damping_position(bank.damping[0]);
    else if (id == id_damp_freq)
        position = modal_damp_freq_position(controls.damp_freq);
    else if (id == id_modulation)
        position = modal_depth_position(controls.modulation);
    else if (id == ids.freq_dev)
        position = modal_depth_position(controls.freq_dev);
    else if (id == ids.amp_freq)
        position = modal_amp_freq_position(controls.amp_freq);
    else
        return false;
    return true;
}

void modal_controls_save(std::ostream& out, const char* indent, const t_modal_controls& controls,
                         const t_mode_bank& bank, int amp_freq_width)
{
    record_write_float(out, indent, "damping", key_width, bank.damping[0], true);
    record_write_float(out, indent, "damp_freq", key_width, controls.damp_freq, true);
    record_write_float(out, indent, "amp_freq", amp_freq_width, controls.amp_freq, true);
    record_write_float(out, indent, "amplitude", key_width, controls.amplitude, true);
    record_write_float(out, indent, "modulation", key_width, controls.modulation, true);
    record_write_float(out, indent, "freq_dev", key_width, controls.freq_dev, true);
}

bool modal_controls_load(t_modal_controls& controls, t_mode_bank& bank, const std::string& name,
                         const std::string& value)
{
    if (name == "damping")
    {
        mode_bank_set_damping(bank, modal_loaded_damping(value), controls.sample_rate);
        controls.recompute = 1;
    }
    else if (name == "damp_freq")
    {
        controls.damp_freq = modal_loaded_damp_freq(value);
        controls.recompute = 1;
    }
    else if (name == "amp_freq")
        controls.amp_freq = record_text_float(value);
    else if (name == "amplitude")
        controls.amplitude = modal_loaded_level(value);
    else if (name == "modulation")
        controls.modulation = record_text_float(value);
    else if (name == "freq_dev")
        controls.freq_dev = record_text_float(value);
    else
        return false;
    return true;
}

void modal_controls_rescale(t_modal_controls& controls, t_mode_bank& bank, int rate)
{
    if (rate <= 0)
        return;
    mode_bank_rescale(bank, controls.sample_rate / static_cast<float>(rate));
    controls.sample_rate = static_cast<float>(rate);
}

#include "modules/string_machine/string_machine.h"

#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/creation_line.h"
#include "modular/message.h"
#include "modular/parameter_list.h"
#include "modular/record_helpers.h"
#include "modular/report_writer.h"
#include "modules/string_machine/string_machine_model.h"
#include "params/number_text.h"

namespace
{
// Save and load of the record: one line per key, in this order.
enum t_key_kind
{
    key_parameter,
    key_sign,
    key_switch,
    key_exciter,
};

struct t_machine_key
{
    const char* key;
    int id;
    t_key_kind kind;
};

constexpr t_machine_key machine_keys[] = {
    {"string_decay_up", 1, key_parameter},
    {"string_decay_factor", 2, key_parameter},
    {"string_decay_kbd", 3, key_parameter},
    {"string_decay_kbd_inv", 4, key_sign},
    {"exxcitator_type", 10, key_exciter},
    {"excitator_on", 11, key_switch},
    {"fx_kbd", 128, key_parameter},
    {"fx_kbd_inv", 129, key_sign},
    {"fx_vel", 130, key_parameter},
    {"fx_vel_inv", 131, key_sign},
    {"sx_kbd", 132, key_parameter},
    {"sx_kbd_inv", 133, key_sign},
    {"sx_vel", 134, key_parameter},
    {"sx_vel_inv", 135, key_sign},
    {"vx_kbd", 136, key_parameter},
    {"vx_kbd_inv", 137, key_sign},
    {"vx_vel", 138, key_parameter},
    {"vx_vel_inv", 139, key_sign},
    {"hammer_mass", 16, key_parameter},
    {"hammer_stiffness", 17, key_parameter},
    {"hammer_damping", 20, key_parameter},
    {"hammer_velocity", 18, key_parameter},
    {"bow_force", 56, key_parameter},
    {"bow_velocity", 57, key_parameter},
    {"bow_vc", 58, key_parameter},
    {"damper_mass", 30, key_parameter},
    {"damper_mass_kbd", 31, key_parameter},
    {"damper_mass_kbd_inv", 32, key_sign},
    {"damper_stiffness", 33, key_parameter},
    {"damper_stiffness_kbd", 34, key_parameter},
    {"damper_stiffness_kbd_inv", 35, key_sign},
    {"damper_velocity", 36, key_parameter},
    {"damper_velocity_kbd", 37, key_parameter},
    {"damper_velocity_kbd_inv", 38, key_sign},
    {"damper_damping", 39, key_parameter},
    {"damper_on", 44, key_switch},
    {"damper_gated", 45, key_switch},
    {"plectrum_velocity", 48, key_parameter},
    {"plectrum_protrusion", 49, key_parameter},
    {"plectrum_damping", 52, key_parameter},
    {"plectrum_stiffness", 50, key_parameter},
    {"termination_on", 63, key_switch},
    {"finger_mass", 64, key_parameter},
    {"finger_mass_kbd", 65, key_parameter},
    {"finger_mass_kbd_inv", 66, key_sign},
    {"finger_mass_vel", 67, key_parameter},
    {"finger_mass_vel_inv", 68, key_sign},
    {"finger_stiffness", 69, key_parameter},
    {"finger_offset", 70, key_parameter},
    {"anvil_stiffness", 80, key_parameter},
    {"anvil_offset", 81, key_parameter},
    {"excitator_position", 90, key_parameter},
    {"excitator_position_abs", 91, key_switch},
    {"excitator_position_kbd", 92, key_parameter},
    {"excitator_position_kbd_inv", 93, key_sign},
    {"excitator_position_vel", 94, key_parameter},
    {"excitator_position_vel_inv", 95, key_sign},
    {"damper_position", 100, key_parameter},
    {"damper_position_abs", 101, key_switch},
    {"damper_position_kbd", 102, key_parameter},
    {"damper_position_kbd_inv", 103, key_sign},
    {"damper_position_vel", 104, key_parameter},
    {"damper_position_vel_inv", 105, key_sign},
    {"pickup_position", 106, key_parameter},
    {"pickup_on", 107, key_switch},
    {"string_cutoff", 5, key_parameter},
    {"string_cutoff_kbd", 6, key_parameter},
    {"string_cutoff_kbd_inv", 7, key_sign},
    {"inharmonicity", 8, key_parameter},
};
static_assert(sizeof(machine_keys) / sizeof(machine_keys[0]) == 69, "the state text has 69 lines");

constexpr int key_width = 26;
constexpr int wide_key_width = 33;

int key_width_of(int id)
{
    return id >= 92 && id <= 95 ? wide_key_width : key_width;
}

const int sign_ids[] = {4, 7, 32, 35, 38, 66, 68, 93, 95, 103, 105, 129, 131, 133, 135, 137, 139};
const int switch_ids[] = {11, 44, 45, 63, 91, 101, 107};
// Parameters set by MIDI position here, the rest of the registered ones through the list.
const int position_ids[] = {1,  2,  3,  5,  6,  8,  20, 30,  31,  33,  34,  36,  37,  39,  52,  64,  65, 67,
                            69, 70, 80, 81, 90, 92, 94, 100, 102, 104, 106, 128, 130, 132, 134, 136, 138};
const int forwarded_ids[] = {16, 17, 18, 42, 48, 49, 50, 56, 57, 58};
// Registration order; a repeated id replaces its entry.
const int registration_order[] = {106, 100, 90, 3,  128, 130, 132, 134, 136, 138, 65, 67,  31, 34, 37, 102,
                                  104, 92,  94, 6,  1,   2,   3,   16,  17,  18,  20, 48,  49, 50, 52, 56,
                                  58,  57,  64, 69, 70,  81,  30,  33,  36,  42,  39, 100, 90, 5,  8};
// Reported after a load, in this order.
const int loaded_report_ids[] = {1,    2,   3,   4,   5,   6,   7,   8,   10,  11,  13,  14,  15,
                                 1024, 20,  52,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,
                                 44,   45,  63,  64,  65,  66,  67,  68,  69,  70,  80,  81,  90,
                                 91,   92,  93,  94,  95,  100, 101, 102, 103, 104, 105, 106, 107,
                                 128,  129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139};

template <size_t N> bool listed(const int (&ids)[N], int id)
{
    for (int x : ids)
        if (x == id)
            return true;
    return false;
}

Parameter* parameter_by_id(StringMachineParameters& p, int id)
{
    switch (id)
    {
    case 1:
        return &p.decay_up;
    case 2:
        return &p.decay_factor;
    case 3:
        return &p.decay_kbd;
    case 5:
        return &p.cutoff;
    case 6:
        return &p.cutoff_kbd;
    case 8:
        return &p.inharmonicity;
    case 16:
        return &p.hammer_mass;
    case 17:
        return &p.hammer_stiffness;
    case 18:
        return &p.hammer_velocity;
    case 19:
        return &p.hammer_friction;
    case 20:
        return &p.hammer_damping;
    case 30:
        return &p.damper_mass;
    case 31:
        return &p.damper_mass_kbd;
    case 33:
        return &p.damper_stiffness;
    case 34:
        return &p.damper_stiffness_kbd;
    case 36:
        return &p.damper_velocity;
    case 37:
        return &p.damper_velocity_kbd;
    case 39:
        return &p.damper_damping;
    case 42:
        return &p.damper_friction;
    case 48:
        return &p.plectrum_velocity;
    case 49:
        return &p.plectrum_protrusion;
    case 50:
        return &p.plectrum_stiffness;
    case 52:
        return &p.plectrum_damping;
    case 56:
        return &p.bow_force;
    case 57:
        return &p.bow_velocity;
    case 58:
        return &p.bow_vc;
    case 64:
        return &p.finger_mass;
    case 65:
        return &p.finger_mass_kbd;
    case 67:
        return &p.finger_mass_vel;
    case 69:
        return &p.finger_stiffness;
    case 70:
        return &p.finger_offset;
    case 80:
        return &p.anvil_stiffness;
    case 81:
        return &p.anvil_offset;
    case 90:
        return &p.excitation_position;
    case 92:
        return &p.excitation_position_kbd;
    case 94:
        return &p.excitation_position_vel;
    case 100:
        return &p.damper_position;
    case 102:
        return &p.damper_position_kbd;
    case 104:
        return &p.damper_position_vel;
    case 106:
        return &p.pickup_position;
    case 128:
        return &p.fx_kbd;
    case 130:
        return &p.fx_vel;
    case 132:
        return &p.sx_kbd;
    case 134:
        return &p.sx_vel;
    case 136:
        return &p.vx_kbd;
    case 138:
        return &p.vx_vel;
    default:
        return nullptr;
    }
}

// The current exciter's parameter behind the alias ids 13, 14 and 15; null for the force input.
int exciter_alias(int exciter, int id)
{
    static const int plectrum[] = {49, 50, 48};
    static const int hammer[] = {16, 17, 18};
    static const int bow[] = {56, 58, 57};
    const int slot = id - 13;
    switch (exciter)
    {
    case exciter_plectrum:
        return plectrum[slot];
    case exciter_hammer:
    case exciter_pressed_hammer:
        return hammer[slot];
    case exciter_bow:
        return bow[slot];
    default:
        return 0;
    }
}

int exciter_from_code(int code)
{
    return code >= 0 && code <= 3 ? code : exciter_force;
}

int exciter_from_legacy_code(int code)
{
    switch (code)
    {
    case 0:
        return exciter_bow;
    case 1:
        return exciter_hammer;
    case 2:
        return exciter_plectrum;
    case 3:
        return exciter_pressed_hammer;
    default:
        return exciter_force;
    }
}

void init_parameters(StringMachineParameters& p)
{
    p.decay_up.init(1, 0.1f, 100.0f, 1.0f, nullptr, 0);
    p.decay_factor.init(2, 1.0f, 1000.0f, 1.0f, nullptr, 0);
    p.decay_kbd.init(3, 0.1f, 16.0f, 0.1f, "string_decay_kbd", 1);
    p.cutoff.init(5, 200.0f, 200000.0f, 5000.0f, nullptr, 0);
    p.inharmonicity.init(8, 0.02f, 20.0f, 0.02f, nullptr, 0);
    p.hammer_mass.init(16, 0.00001f, 0.01f, 0.0001f, nullptr, 0);
    p.hammer_stiffness.init(17, 1000.0f, 1e11f, 10000.0f, nullptr, 0);
    p.hammer_velocity.init(18, 0.01f, 100.0f, 1.0f, nullptr, 0);
    p.hammer_friction.init(19, 0.01f, 1000000.0f, 80.0f, nullptr, 0);
    p.hammer_damping.init(20, 0.01f, 1000.0f, 0.1f, nullptr, 0);
    p.damper_mass.init(30, 0.0001f, 0.5f, 0.001f, nullptr, 0);
    p.damper_stiffness.init(33, 10000.0f, 1e12f, 100000.0f, nullptr, 0);
    p.damper_velocity.init(36, 0.01f, 100.0f, 1.0f, nullptr, 0);
    p.damper_damping.init(39, 0.01f, 1000.0f, 0.1f, nullptr, 0);
    p.damper_friction.init(42, 0.01f, 1000000.0f, 80.0f, nullptr, 0);
    p.plectrum_velocity.init(48, 0.01f, 5.0f, 0.1f, nullptr, 0);
    p.plectrum_protrusion.init(49, 0.0001f, 0.01f, 0.001f, nullptr, 0);
    p.plectrum_stiffness.init(50, 1000.0f, 1e11f, 100000.0f, nullptr, 0);
    p.plectrum_damping.init(52, 0.001f, 1000.0f, 0.1f, nullptr, 0);
    p.bow_force.init(56, 0.01f, 5.0f, 0.1f, nullptr, 0);
    p.bow_velocity.init(57, 0.001f, 10.0f, 0.1f, nullptr, 0);
    p.bow_vc.init(58, 0.001f, 0.1f, 0.01f, nullptr, 0);
    p.finger_mass.init(64, 0.01f, 100.0f, 0.1f, nullptr, 0);
    p.finger_stiffness.init(69, 1000.0f, 1e12f, 1e9f, nullptr, 0);
    p.finger_offset.init(70, 0.00001f, 0.01f, 0.0001f, nullptr, 0);
    p.anvil_stiffness.init(80, 1000.0f, 1e12f, 1e9f, nullptr, 0);
    p.anvil_offset.init(81, 0.0001f, 0.01f, 0.0001f, nullptr, 0);
    p.excitation_position.init(90, 0.05f, 0.5f, 0.1429f, "", 1);
    p.damper_position.init(100, 0.05f, 0.5f, 0.77f, "", 1);
    p.pickup_position.init(106, 0.05f, 0.5f, 0.1429f, "", 1);
    struct t_scaling
    {
        MachineExponentialZero* parameter;
        int id;
        const char* name;
    };
    const t_scaling scalings[] = {
        {&p.cutoff_kbd, 6, "string_cutoff_kbd"},
        {&p.damper_mass_kbd, 31, "damper_mass_kbd"},
        {&p.damper_stiffness_kbd, 34, "damper_stiffness_kbd"},
        {&p.damper_velocity_kbd, 37, "damper_velocity_kbd"},
        {&p.finger_mass_kbd, 65, "finger_mass_kbd"},
        {&p.finger_mass_vel, 67, "finger_mass_vel"},
        {&p.excitation_position_kbd, 92, "excitator_position_kbd"},
        {&p.excitation_position_vel, 94, "excitator_position_vel"},
        {&p.damper_position_kbd, 102, "damper_position_kbd"},
        {&p.damper_position_vel, 104, "damper_position_vel"},
        {&p.fx_kbd, 128, "fx_kbd"},
        {&p.fx_vel, 130, "fx_vel"},
        {&p.sx_kbd, 132, "sx_kbd"},
        {&p.sx_vel, 134, "sx_vel"},
        {&p.vx_kbd, 136, "vx_kbd"},
        {&p.vx_vel, 138, "vx_vel"},
    };
    for (const t_scaling& s : scalings)
        s.parameter->init(s.id, 0.1f, 16.0f, 0.01f, s.name, 1);
    for (float& s : p.sign)
        s = 1.0f;
    for (uint8_t& s : p.on)
        s = 0;
    p.on[11] = 1;
    p.on[45] = 1;
    p.exciter = exciter_hammer;
}

// The ids whose change makes the next note-on rebuild the string.
bool reinitialises(int id)
{
    return (id >= 30 && id <= 39) || id == 44 || id == 45 || id == 63 || (id >= 64 && id <= 69) || id == 80;
}

int machine_set_parameter(t_module* record, t_message* message)
{
    t_string_machine* self = machine_of(record);
    StringMachineParameters& p = self->p;
    if (message->kind == message_direct_value)
        return module_default_set_parameter(record, message);
    int v = 0;
    if (message->kind == message_int)
        v = message->value.integer;
    else if (message->kind == message_float)
        v = record_saturated_int(message->value.real);
    else
        return 0;
    const int id = message->parameter_id;
    if (id > machine_max_id || id < 0)
        return 0;
    if (listed(position_ids, id))
    {
        parameter_by_id(p, id)->setMidiValue(v);
        if (id == 8)
            string_machine_update_dispersion(self);
    }
    else if (listed(sign_ids, id))
        p.sign[id] = v == 1 ? -1.0f : 1.0f;
    else if (listed(switch_ids, id))
        p.on[id] = v != 0 ? 1 : 0;
    else if (id == 10)
    {
        p.exciter = exciter_from_code(v);
        self->f_b = 0.0f;
        if (record->sink != nullptr)
            for (int told : {13, 14, 15, 1024})
                record->sink->writeFromModule(record, told);
    }
    else if (id >= 13 && id <= 15)
    {
        const int target = exciter_alias(p.exciter, id);
        if (target != 0)
            parameter_by_id(p, target)->setMidiValue(v);
    }
    else if (listed(forwarded_ids, id))
        return module_default_set_parameter(record, message);
    if (reinitialises(id))
        self->reinit = true;
    return 0;
}

int machine_get_parameter(t_module* record, int id, t_message* answer)
{
    t_string_machine* self = machine_of(record);
    StringMachineParameters& p = self->p;
    if (listed(forwarded_ids, id))
        return module_default_get_parameter(record, id, answer);
    int value = answer->value.integer;
    if (id >= 0 && id <= machine_max_id && listed(position_ids, id))
        value = parameter_by_id(p, id)->getMidiValue();
    else if (id >= 0 && id <= machine_max_id && listed(sign_ids, id))
        value = p.sign[id] == -1.0f ? 1 : 0;
    else if (id >= 0 && id <= machine_max_id && listed(switch_ids, id))
        value = p.on[id];
    else if (id == 10 || id == 1024)
        value = p.exciter;
    else if (id >= 13 && id <= 15)
    {
        const int target = exciter_alias(p.exciter, id);
        if (target != 0)
            value = parameter_by_id(p, target)->getMidiValue();
    }
    answer->kind = message_int;
    answer->parameter_id = id;
    answer->module_id = static_cast<int32_t>(record->id);
    answer->value.integer = value < 0 ? 0 : (value > 127 ? 127 : value);
    return 0;
}

void machine_parameter_changed(t_module* record, int id, int)
{
    if (id == 8)
        string_machine_update_dispersion(machine_of(record));
}

int machine_save(t_module* record, std::ostream& out, const char* indent)
{
    StringMachineParameters& p = machine_of(record)->p;
    for (const t_machine_key& k : machine_keys)
    {
        const int width = key_width_of(k.id);
        switch (k.kind)
        {
        case key_parameter:
            record_write_float(out, indent, k.key, width, parameter_by_id(p, k.id)->getValue(), true);
            break;
        case key_sign:
            record_write_float(out, indent, k.key, width, p.sign[k.id], true);
            break;
        case key_switch:
            record_write_int(out, indent, k.key, width, p.on[k.id], true);
            break;
        case key_exciter:
            record_write_int(out, indent, k.key, width, p.exciter, true);
            break;
        }
    }
    return 0;
}

// What a state block of the older layout leaves at rest: the scalings it did not know.
void apply_legacy_defaults(StringMachineParameters& p)
{
    for (int id : {31, 34, 37, 65, 67, 92, 94, 102, 104})
    {
        parameter_by_id(p, id)->setValue(0.0f);
        p.sign[id + 1] = 1.0f;
    }
    p.on[91] = 0;
    p.on[101] = 0;
}

int machine_load(t_module* record, std::istream& in)
{
    t_string_machine* self = machine_of(record);
    StringMachineParameters& p = self->p;
    record_read_pairs(in,
                      [&p](const std::string& name, const std::string& value)
                      {
                          if (name == "excitator_type")
                          {
                              p.exciter = exciter_from_legacy_code(record_text_int(value));
                              apply_legacy_defaults(p);
                              return;
                          }
                          for (const t_machine_key& k : machine_keys)
                          {
                              if (name != k.key)
                                  continue;
                              switch (k.kind)
                              {
                              case key_parameter:
                                  parameter_by_id(p, k.id)->setValue(record_text_float(value));
                                  break;
                              case key_sign:
                                  p.sign[k.id] = record_text_float(value);
                                  break;
                              case key_switch:
                                  p.on[k.id] = record_text_int(value) != 0 ? 1 : 0;
                                  break;
                              case key_exciter:
                                  p.exciter = exciter_from_code(record_text_int(value));
                                  break;
                              }
                              return;
                          }
                      });
    string_machine_reset(record);
    if (record->exported && record->sink != nullptr)
        for (int id : loaded_report_ids)
            record->sink->writeFromModule(record, id);
    return 0;
}

void machine_set_rate(t_module* record, int rate)
{
    // A rate of 0 or below would divide every coefficient by zero at the next reset.
    if (rate > 0)
    {
        machine_of(record)->sr = static_cast<float>(rate);
        // A held note tunes its read point from the rate: place it anew at the next sample.
        machine_of(record)->read_pitch = std::nanf("");
    }
}

void machine_tick(t_module*) {}

void machine_destroy(t_module* record)
{
    machine_of(record)->~t_string_machine();
}
} // namespace

t_module* create_string_machine(const char* line)
{
    CreationLine reader(line);
    const char* name = reader.name();
    if (!reader.ok())
        return nullptr;
    t_string_machine* self = module_new_record<t_string_machine>(4, 3, "string_machine", name);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->tick = machine_tick;
    record->process = string_machine_process;
    record->set_parameter = machine_set_parameter;
    record->get_parameter = machine_get_parameter;
    record->save = machine_save;
    record->load = machine_load;
    record->set_sampling_rate = machine_set_rate;
    record->reset = string_machine_reset;
    record->parameter_changed = machine_parameter_changed;
    record->destroy = machine_destroy;
    self->sr = reader.rate();
    init_parameters(self->p);
    for (int id : registration_order)
        module_add_parameter(record, parameter_by_id(self->p, id), 0);
    string_machine_initial_state(self);
    return record;
}

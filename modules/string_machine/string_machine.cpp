#include "modules/string_machine/string_machine.h"

#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/creation_line.h"
#include "modular/message.h"
#include "modular/parameter_list.h"
#include "modular/parameter_table.h"
#include "modular/record_helpers.h"
#include "modular/report_writer.h"
#include "modules/string_machine/string_machine_model.h"
#include "params/number_text.h"

namespace
{
constexpr int key_width = 26;
constexpr int wide_key_width = 33;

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

const char* key_of(int id);

const t_string_machine* machine_of(const t_module* record)
{
    return reinterpret_cast<const t_string_machine*>(record);
}

template <auto Member> void* machine_parameter(t_module* record)
{
    return static_cast<Parameter*>(&(machine_of(record)->p.*Member));
}

template <auto Member> constexpr t_parameter_row machine_parameter_row(int id, const char* key)
{
    return field_row(row_parameter, id, key, machine_parameter<Member>).by_whole_number().saving_number();
}

// The positional keys' scalings save in a wider column.
template <auto Member, int Id>
void save_wide_parameter(const t_module* record, std::ostream& out, const char* indent)
{
    record_write_float(out, indent, key_of(Id), wide_key_width, (machine_of(record)->p.*Member).getValue(),
                       true);
}

template <int Id> void* sign_field(t_module* record)
{
    return &machine_of(record)->p.sign[Id];
}

// A sign switch: 1 inverts the scaling.
template <int Id> void set_sign(t_module* record, const t_message*, float, int v)
{
    machine_of(record)->p.sign[Id] = v == 1 ? -1.0f : 1.0f;
}

template <int Id> double sign_answer(const t_module* record)
{
    return machine_of(record)->p.sign[Id] == -1.0f ? 1 : 0;
}

template <int Id> constexpr t_parameter_row sign_row(const char* key)
{
    return field_row(row_float, Id, key, sign_field<Id>)
        .setting_with(set_sign<Id>)
        .answering_with(sign_answer<Id>);
}

template <int Id> void save_wide_sign(const t_module* record, std::ostream& out, const char* indent)
{
    record_write_float(out, indent, key_of(Id), wide_key_width, machine_of(record)->p.sign[Id], true);
}

template <int Id> void set_switch(t_module* record, const t_message*, float, int v)
{
    machine_of(record)->p.on[Id] = v != 0 ? 1 : 0;
}

template <int Id> double switch_answer(const t_module* record)
{
    return machine_of(record)->p.on[Id];
}

template <int Id> void save_switch(const t_module* record, std::ostream& out, const char* indent)
{
    record_write_int(out, indent, key_of(Id), key_width, machine_of(record)->p.on[Id], true);
}

template <int Id> void load_switch(t_module* record, const std::string& text)
{
    machine_of(record)->p.on[Id] = record_text_int(text) != 0 ? 1 : 0;
}

template <int Id> constexpr t_parameter_row switch_row(const char* key)
{
    return hook_row(Id, key)
        .setting_with(set_switch<Id>)
        .answering_with(switch_answer<Id>)
        .saving_with(save_switch<Id>)
        .loading_with(load_switch<Id>);
}

// A new exciter tells its alias controls and the exciter display to read again.
void set_exciter(t_module* record, const t_message*, float, int v)
{
    t_string_machine* self = machine_of(record);
    self->p.exciter = exciter_from_code(v);
    self->f_b = 0.0f;
    if (record->sink != nullptr)
        for (int told : {13, 14, 15, 1024})
            record->sink->writeFromModule(record, told);
}

double exciter_answer(const t_module* record)
{
    return machine_of(record)->p.exciter;
}

void save_exciter(const t_module* record, std::ostream& out, const char* indent)
{
    record_write_int(out, indent, "exxcitator_type", key_width, machine_of(record)->p.exciter, true);
}

void load_exciter(t_module* record, const std::string& text)
{
    machine_of(record)->p.exciter = exciter_from_code(record_text_int(text));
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

void load_legacy_exciter(t_module* record, const std::string& text)
{
    StringMachineParameters& p = machine_of(record)->p;
    p.exciter = exciter_from_legacy_code(record_text_int(text));
    apply_legacy_defaults(p);
}

// The alias ids 13, 14 and 15 reach the current exciter's parameters; the force input has none.
template <int Id> bool has_alias(const t_module* record)
{
    return exciter_alias(machine_of(record)->p.exciter, Id) != 0;
}

template <int Id> void set_alias(t_module* record, const t_message*, float, int v)
{
    StringMachineParameters& p = machine_of(record)->p;
    parameter_by_id(p, exciter_alias(p.exciter, Id))->setMidiValue(v);
}

template <int Id> double alias_answer(const t_module* record)
{
    StringMachineParameters& p = machine_of(const_cast<t_module*>(record))->p;
    return parameter_by_id(p, exciter_alias(p.exciter, Id))->getMidiValue();
}

template <int Id> constexpr t_parameter_row alias_row()
{
    return hook_row(Id).setting_with(set_alias<Id>).answering_with(alias_answer<Id>).only_when(has_alias<Id>);
}

void update_dispersion(t_module* record)
{
    string_machine_update_dispersion(machine_of(record));
}

// These make the next note-on rebuild the string.
void mark_reinit(t_module* record)
{
    machine_of(record)->reinit = true;
}

constexpr t_parameter_row machine_rows[] = {
    machine_parameter_row<&StringMachineParameters::decay_up>(1, "string_decay_up"),
    machine_parameter_row<&StringMachineParameters::decay_factor>(2, "string_decay_factor"),
    machine_parameter_row<&StringMachineParameters::decay_kbd>(3, "string_decay_kbd"),
    sign_row<4>("string_decay_kbd_inv"),
    hook_row(10, "exxcitator_type")
        .setting_with(set_exciter)
        .answering_with(exciter_answer)
        .saving_with(save_exciter)
        .loading_with(load_exciter),
    switch_row<11>("excitator_on"),
    machine_parameter_row<&StringMachineParameters::fx_kbd>(128, "fx_kbd"),
    sign_row<129>("fx_kbd_inv"),
    machine_parameter_row<&StringMachineParameters::fx_vel>(130, "fx_vel"),
    sign_row<131>("fx_vel_inv"),
    machine_parameter_row<&StringMachineParameters::sx_kbd>(132, "sx_kbd"),
    sign_row<133>("sx_kbd_inv"),
    machine_parameter_row<&StringMachineParameters::sx_vel>(134, "sx_vel"),
    sign_row<135>("sx_vel_inv"),
    machine_parameter_row<&StringMachineParameters::vx_kbd>(136, "vx_kbd"),
    sign_row<137>("vx_kbd_inv"),
    machine_parameter_row<&StringMachineParameters::vx_vel>(138, "vx_vel"),
    sign_row<139>("vx_vel_inv"),
    machine_parameter_row<&StringMachineParameters::hammer_mass>(16, "hammer_mass"),
    machine_parameter_row<&StringMachineParameters::hammer_stiffness>(17, "hammer_stiffness"),
    machine_parameter_row<&StringMachineParameters::hammer_damping>(20, "hammer_damping"),
    machine_parameter_row<&StringMachineParameters::hammer_velocity>(18, "hammer_velocity"),
    machine_parameter_row<&StringMachineParameters::bow_force>(56, "bow_force"),
    machine_parameter_row<&StringMachineParameters::bow_velocity>(57, "bow_velocity"),
    machine_parameter_row<&StringMachineParameters::bow_vc>(58, "bow_vc"),
    machine_parameter_row<&StringMachineParameters::damper_mass>(30, "damper_mass").on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::damper_mass_kbd>(31, "damper_mass_kbd")
        .on_change(mark_reinit),
    sign_row<32>("damper_mass_kbd_inv").on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::damper_stiffness>(33, "damper_stiffness")
        .on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::damper_stiffness_kbd>(34, "damper_stiffness_kbd")
        .on_change(mark_reinit),
    sign_row<35>("damper_stiffness_kbd_inv").on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::damper_velocity>(36, "damper_velocity")
        .on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::damper_velocity_kbd>(37, "damper_velocity_kbd")
        .on_change(mark_reinit),
    sign_row<38>("damper_velocity_kbd_inv").on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::damper_damping>(39, "damper_damping")
        .on_change(mark_reinit),
    switch_row<44>("damper_on").on_change(mark_reinit),
    switch_row<45>("damper_gated").on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::plectrum_velocity>(48, "plectrum_velocity"),
    machine_parameter_row<&StringMachineParameters::plectrum_protrusion>(49, "plectrum_protrusion"),
    machine_parameter_row<&StringMachineParameters::plectrum_damping>(52, "plectrum_damping"),
    machine_parameter_row<&StringMachineParameters::plectrum_stiffness>(50, "plectrum_stiffness"),
    switch_row<63>("termination_on").on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::finger_mass>(64, "finger_mass").on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::finger_mass_kbd>(65, "finger_mass_kbd")
        .on_change(mark_reinit),
    sign_row<66>("finger_mass_kbd_inv").on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::finger_mass_vel>(67, "finger_mass_vel")
        .on_change(mark_reinit),
    sign_row<68>("finger_mass_vel_inv").on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::finger_stiffness>(69, "finger_stiffness")
        .on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::finger_offset>(70, "finger_offset"),
    machine_parameter_row<&StringMachineParameters::anvil_stiffness>(80, "anvil_stiffness")
        .on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::anvil_offset>(81, "anvil_offset"),
    machine_parameter_row<&StringMachineParameters::excitation_position>(90, "excitator_position"),
    switch_row<91>("excitator_position_abs"),
    machine_parameter_row<&StringMachineParameters::excitation_position_kbd>(92, "excitator_position_kbd")
        .saving_with(save_wide_parameter<&StringMachineParameters::excitation_position_kbd, 92>),
    sign_row<93>("excitator_position_kbd_inv").saving_with(save_wide_sign<93>),
    machine_parameter_row<&StringMachineParameters::excitation_position_vel>(94, "excitator_position_vel")
        .saving_with(save_wide_parameter<&StringMachineParameters::excitation_position_vel, 94>),
    sign_row<95>("excitator_position_vel_inv").saving_with(save_wide_sign<95>),
    machine_parameter_row<&StringMachineParameters::damper_position>(100, "damper_position"),
    switch_row<101>("damper_position_abs"),
    machine_parameter_row<&StringMachineParameters::damper_position_kbd>(102, "damper_position_kbd"),
    sign_row<103>("damper_position_kbd_inv"),
    machine_parameter_row<&StringMachineParameters::damper_position_vel>(104, "damper_position_vel"),
    sign_row<105>("damper_position_vel_inv"),
    machine_parameter_row<&StringMachineParameters::pickup_position>(106, "pickup_position"),
    switch_row<107>("pickup_on"),
    machine_parameter_row<&StringMachineParameters::cutoff>(5, "string_cutoff"),
    machine_parameter_row<&StringMachineParameters::cutoff_kbd>(6, "string_cutoff_kbd"),
    sign_row<7>("string_cutoff_kbd_inv"),
    machine_parameter_row<&StringMachineParameters::inharmonicity>(8, "inharmonicity")
        .on_change(update_dispersion),
    hook_row(0, "excitator_type").loaded_only().loading_with(load_legacy_exciter),
    alias_row<13>(),
    alias_row<14>(),
    alias_row<15>(),
    hook_row(1024).answering_with(exciter_answer),
};

constexpr t_parameter_table machine_table = parameter_table(machine_rows)
                                                .answering(rounding_position, refusal_untouched, false)
                                                .key_field(key_width, true)
                                                .after_loading(string_machine_reset)
                                                .reporting(loaded_report_ids)
                                                .reading_names_in_place();

const char* key_of(int id)
{
    for (const t_parameter_row& row : machine_rows)
        if (row.id == id && row.key != nullptr)
            return row.key;
    return "";
}

// Values in the parameter's own units, and the forwarded controls, go through the registered list.
int machine_set_parameter(t_module* record, t_message* message)
{
    const bool position = message->kind == message_int || message->kind == message_float;
    if (message->kind == message_direct_value || (position && listed(forwarded_ids, message->parameter_id)))
        return module_default_set_parameter(record, message);
    return parameter_table_set(machine_table, record, message);
}

// An id no row answers gets the caller's own value back, held within the positions.
int machine_get_parameter(t_module* record, int id, t_message* answer)
{
    if (listed(forwarded_ids, id))
        return module_default_get_parameter(record, id, answer);
    if (parameter_table_get(machine_table, record, id, answer) == 0 || answer == nullptr)
        return answer == nullptr ? 1 : 0;
    answer->kind = message_int;
    answer->parameter_id = id;
    answer->module_id = static_cast<int32_t>(record->id);
    answer->value.integer = std::min(std::max(answer->value.integer, 0), 127);
    return 0;
}

void machine_parameter_changed(t_module* record, int id, int)
{
    if (id == 8)
        string_machine_update_dispersion(machine_of(record));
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
    record->save = parameter_table_save_slot<machine_table>;
    record->load = parameter_table_load_slot<machine_table>;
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

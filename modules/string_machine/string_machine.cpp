/*
 * Builds the string machine module and handles its control side: creation, parameter messages,
 * answers, saving and loading. The creator fills the record's slots, sets the starting parameters,
 * registers them and then prepares the initial state. After that a message is split between two
 * routes: the list of registered parameters, or a constexpr table of rows that ties ids and text
 * keys to fields and small hook functions. Both routes end in the same parameter block, so they
 * see each other's values. Sign and switch values live beside the parameters in arrays indexed by
 * message id, and three alias ids are resolved through the current exciter on each use. The sound
 * itself is made by the process function installed at creation.
 */
#include "modules/string_machine/string_machine.h"

#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/records/message.h"
#include "modular/records/parameter_list.h"
#include "modular/records/parameter_table.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"
#include "modular/records/report_writer.h"
#include "modular/text/creation_line.h"
#include "modules/string_machine/string_machine_model.h"
#include "params/display_kind.h"
#include "params/number_text.h"

namespace
{
// Key columns of the saved text. The wide one serves the four excitation scaling rows:
// "excitator_position_kbd_inv" is 26 characters long and would fill the ordinary column
// completely. Other rows stay at 26, where the longest of the damper scaling keys,
// "damper_stiffness_kbd_inv", takes 24.
constexpr int key_width = 26;
constexpr int wide_key_width = 33;

// Position messages and reads for these ids bypass the table and use the registered parameter
// list. Nine of them also have a table row, which carries their key for saving and loading;
// machine_damper_friction has none, so this list is its way in. An id added here must also stand
// in registration_order, and an on_change on its row would not be reached by the position messages
// sent this way.
const int forwarded_ids[] = {machine_hammer_mass,        machine_hammer_stiffness,
                             machine_hammer_velocity,    machine_damper_friction,
                             machine_plectrum_velocity,  machine_plectrum_protrusion,
                             machine_plectrum_stiffness, machine_bow_force,
                             machine_bow_velocity,       machine_bow_vc};
// Registration order; a repeated id replaces its entry.
const int registration_order[] = {machine_pickup_position,
                                  machine_damper_position,
                                  machine_excitation_position,
                                  machine_decay_kbd,
                                  machine_fx_kbd,
                                  machine_fx_vel,
                                  machine_sx_kbd,
                                  machine_sx_vel,
                                  machine_vx_kbd,
                                  machine_vx_vel,
                                  machine_finger_mass_kbd,
                                  machine_finger_mass_vel,
                                  machine_damper_mass_kbd,
                                  machine_damper_stiffness_kbd,
                                  machine_damper_velocity_kbd,
                                  machine_damper_position_kbd,
                                  machine_damper_position_vel,
                                  machine_excitation_position_kbd,
                                  machine_excitation_position_vel,
                                  machine_cutoff_kbd,
                                  machine_decay_up,
                                  machine_decay_factor,
                                  machine_decay_kbd,
                                  machine_hammer_mass,
                                  machine_hammer_stiffness,
                                  machine_hammer_velocity,
                                  machine_hammer_damping,
                                  machine_plectrum_velocity,
                                  machine_plectrum_protrusion,
                                  machine_plectrum_stiffness,
                                  machine_plectrum_damping,
                                  machine_bow_force,
                                  machine_bow_vc,
                                  machine_bow_velocity,
                                  machine_finger_mass,
                                  machine_finger_stiffness,
                                  machine_finger_offset,
                                  machine_anvil_offset,
                                  machine_damper_mass,
                                  machine_damper_stiffness,
                                  machine_damper_velocity,
                                  machine_damper_friction,
                                  machine_damper_damping,
                                  machine_damper_position,
                                  machine_excitation_position,
                                  machine_cutoff,
                                  machine_inharmonicity};
// Reported after a load, in this order.
const int loaded_report_ids[] = {machine_decay_up,
                                 machine_decay_factor,
                                 machine_decay_kbd,
                                 machine_decay_kbd_inv,
                                 machine_cutoff,
                                 machine_cutoff_kbd,
                                 machine_cutoff_kbd_inv,
                                 machine_inharmonicity,
                                 machine_exciter_type,
                                 machine_exciter_on,
                                 machine_exciter_control_1,
                                 machine_exciter_control_2,
                                 machine_exciter_control_3,
                                 machine_exciter_display,
                                 machine_hammer_damping,
                                 machine_plectrum_damping,
                                 machine_damper_mass,
                                 machine_damper_mass_kbd,
                                 machine_damper_mass_kbd_inv,
                                 machine_damper_stiffness,
                                 machine_damper_stiffness_kbd,
                                 machine_damper_stiffness_kbd_inv,
                                 machine_damper_velocity,
                                 machine_damper_velocity_kbd,
                                 machine_damper_velocity_kbd_inv,
                                 machine_damper_damping,
                                 machine_damper_on,
                                 machine_damper_gated,
                                 machine_termination_on,
                                 machine_finger_mass,
                                 machine_finger_mass_kbd,
                                 machine_finger_mass_kbd_inv,
                                 machine_finger_mass_vel,
                                 machine_finger_mass_vel_inv,
                                 machine_finger_stiffness,
                                 machine_finger_offset,
                                 machine_anvil_stiffness,
                                 machine_anvil_offset,
                                 machine_excitation_position,
                                 machine_excitation_position_abs,
                                 machine_excitation_position_kbd,
                                 machine_excitation_position_kbd_inv,
                                 machine_excitation_position_vel,
                                 machine_excitation_position_vel_inv,
                                 machine_damper_position,
                                 machine_damper_position_abs,
                                 machine_damper_position_kbd,
                                 machine_damper_position_kbd_inv,
                                 machine_damper_position_vel,
                                 machine_damper_position_vel_inv,
                                 machine_pickup_position,
                                 machine_pickup_on,
                                 machine_fx_kbd,
                                 machine_fx_kbd_inv,
                                 machine_fx_vel,
                                 machine_fx_vel_inv,
                                 machine_sx_kbd,
                                 machine_sx_kbd_inv,
                                 machine_sx_vel,
                                 machine_sx_vel_inv,
                                 machine_vx_kbd,
                                 machine_vx_kbd_inv,
                                 machine_vx_vel,
                                 machine_vx_vel_inv};

// The array length is deduced from the argument, so a list can grow without a count to keep in
// step. The search is linear and an id not found simply gives false.
template <size_t N> bool listed(const int (&ids)[N], int id)
{
    for (int x : ids)
        if (x == id)
            return true;
    return false;
}

// Maps a message id to the parameter object inside p. Ids of sign switches, on/off switches, the
// exciter type and the three aliases have no parameter object and give null. The callers in this
// code use the result unchecked, so an id added to registration_order, to the alias tables or to
// the older-layout defaults needs a case here first. The pointer leads into p and is good only as
// long as p stays where it is.
Parameter* parameter_by_id(StringMachineParameters& p, int id)
{
    switch (id)
    {
    case machine_decay_up:
        return &p.decay_up;
    case machine_decay_factor:
        return &p.decay_factor;
    case machine_decay_kbd:
        return &p.decay_kbd;
    case machine_cutoff:
        return &p.cutoff;
    case machine_cutoff_kbd:
        return &p.cutoff_kbd;
    case machine_inharmonicity:
        return &p.inharmonicity;
    case machine_hammer_mass:
        return &p.hammer_mass;
    case machine_hammer_stiffness:
        return &p.hammer_stiffness;
    case machine_hammer_velocity:
        return &p.hammer_velocity;
    case machine_hammer_friction:
        return &p.hammer_friction;
    case machine_hammer_damping:
        return &p.hammer_damping;
    case machine_damper_mass:
        return &p.damper_mass;
    case machine_damper_mass_kbd:
        return &p.damper_mass_kbd;
    case machine_damper_stiffness:
        return &p.damper_stiffness;
    case machine_damper_stiffness_kbd:
        return &p.damper_stiffness_kbd;
    case machine_damper_velocity:
        return &p.damper_velocity;
    case machine_damper_velocity_kbd:
        return &p.damper_velocity_kbd;
    case machine_damper_damping:
        return &p.damper_damping;
    case machine_damper_friction:
        return &p.damper_friction;
    case machine_plectrum_velocity:
        return &p.plectrum_velocity;
    case machine_plectrum_protrusion:
        return &p.plectrum_protrusion;
    case machine_plectrum_stiffness:
        return &p.plectrum_stiffness;
    case machine_plectrum_damping:
        return &p.plectrum_damping;
    case machine_bow_force:
        return &p.bow_force;
    case machine_bow_velocity:
        return &p.bow_velocity;
    case machine_bow_vc:
        return &p.bow_vc;
    case machine_finger_mass:
        return &p.finger_mass;
    case machine_finger_mass_kbd:
        return &p.finger_mass_kbd;
    case machine_finger_mass_vel:
        return &p.finger_mass_vel;
    case machine_finger_stiffness:
        return &p.finger_stiffness;
    case machine_finger_offset:
        return &p.finger_offset;
    case machine_anvil_stiffness:
        return &p.anvil_stiffness;
    case machine_anvil_offset:
        return &p.anvil_offset;
    case machine_excitation_position:
        return &p.excitation_position;
    case machine_excitation_position_kbd:
        return &p.excitation_position_kbd;
    case machine_excitation_position_vel:
        return &p.excitation_position_vel;
    case machine_damper_position:
        return &p.damper_position;
    case machine_damper_position_kbd:
        return &p.damper_position_kbd;
    case machine_damper_position_vel:
        return &p.damper_position_vel;
    case machine_pickup_position:
        return &p.pickup_position;
    case machine_fx_kbd:
        return &p.fx_kbd;
    case machine_fx_vel:
        return &p.fx_vel;
    case machine_sx_kbd:
        return &p.sx_kbd;
    case machine_sx_vel:
        return &p.sx_vel;
    case machine_vx_kbd:
        return &p.vx_kbd;
    case machine_vx_vel:
        return &p.vx_vel;
    default:
        return nullptr;
    }
}

// The current exciter's parameter behind the alias ids 13, 14 and 15; null for the force input.
int exciter_alias(int exciter, int id)
{
    // The position in each of these tables is the control number: 0 for the first alias, 2 for the
    // third. In all three the last entry is the velocity, so the third control stays a velocity
    // when the exciter changes. Reordering a table moves a control to another parameter.
    static const int plectrum[] = {machine_plectrum_protrusion, machine_plectrum_stiffness,
                                   machine_plectrum_velocity};
    static const int hammer[] = {machine_hammer_mass, machine_hammer_stiffness, machine_hammer_velocity};
    static const int bow[] = {machine_bow_force, machine_bow_vc, machine_bow_velocity};
    // This needs the three alias ids to be consecutive and id to be one of them, because slot is
    // used as an index without a check. Id 14 with the bow gives 14 - 13 = 1, which is
    // machine_bow_vc.
    const int slot = id - machine_exciter_control_1;
    switch (exciter)
    {
    case exciter_plectrum:
        return plectrum[slot];
    case exciter_hammer:
    // The pressed hammer shares the plain hammer's parameters, so switching between the two leaves
    // the alias controls on the same values.
    case exciter_pressed_hammer:
        return hammer[slot];
    case exciter_bow:
        return bow[slot];
    default:
        // Zero stands for "no parameter" and has_alias tests for it, so no real parameter may use
        // id 0. In the table that id belongs to a row that is only ever loaded.
        return 0;
    }
}

// Codes 0 to 3 pass through unchanged, so they must agree with the exciter enumerators. Anything
// else, such as -1 or 12, becomes the force input, so a bad message or a damaged state text cannot
// leave an unknown exciter behind.
int exciter_from_code(int code)
{
    return code >= 0 && code <= 3 ? code : exciter_force;
}

// The older layout numbered the exciters differently, so its codes are translated one by one
// instead of being passed through. A stored 2 means the plectrum here. Codes outside 0 to 3 fall
// back to the force input, as in exciter_from_code.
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

// Gives each parameter its id and range, then sets the plain fields that are no parameter objects:
// signs, switches and the exciter. It has to run before the parameters are registered and before
// the initial state is worked out from them.
void init_parameters(StringMachineParameters& p)
{
    p.decay_up.init(machine_decay_up, 0.1f, 100.0f, 1.0f, nullptr, DisplayKind::Position);
    p.decay_factor.init(machine_decay_factor, 1.0f, 1000.0f, 1.0f, nullptr, DisplayKind::Position);
    p.decay_kbd.init(machine_decay_kbd, 0.1f, 16.0f, 0.1f, "string_decay_kbd", DisplayKind::Plain);
    p.cutoff.init(machine_cutoff, 200.0f, 200000.0f, 5000.0f, nullptr, DisplayKind::Position);
    p.inharmonicity.init(machine_inharmonicity, 0.02f, 20.0f, 0.02f, nullptr, DisplayKind::Position);
    p.hammer_mass.init(machine_hammer_mass, 0.00001f, 0.01f, 0.0001f, nullptr, DisplayKind::Position);
    p.hammer_stiffness.init(machine_hammer_stiffness, 1000.0f, 1e11f, 10000.0f, nullptr,
                            DisplayKind::Position);
    p.hammer_velocity.init(machine_hammer_velocity, 0.01f, 100.0f, 1.0f, nullptr, DisplayKind::Position);
    p.hammer_friction.init(machine_hammer_friction, 0.01f, 1000000.0f, 80.0f, nullptr, DisplayKind::Position);
    p.hammer_damping.init(machine_hammer_damping, 0.01f, 1000.0f, 0.1f, nullptr, DisplayKind::Position);
    p.damper_mass.init(machine_damper_mass, 0.0001f, 0.5f, 0.001f, nullptr, DisplayKind::Position);
    p.damper_stiffness.init(machine_damper_stiffness, 10000.0f, 1e12f, 100000.0f, nullptr,
                            DisplayKind::Position);
    p.damper_velocity.init(machine_damper_velocity, 0.01f, 100.0f, 1.0f, nullptr, DisplayKind::Position);
    p.damper_damping.init(machine_damper_damping, 0.01f, 1000.0f, 0.1f, nullptr, DisplayKind::Position);
    p.damper_friction.init(machine_damper_friction, 0.01f, 1000000.0f, 80.0f, nullptr, DisplayKind::Position);
    p.plectrum_velocity.init(machine_plectrum_velocity, 0.01f, 5.0f, 0.1f, nullptr, DisplayKind::Position);
    p.plectrum_protrusion.init(machine_plectrum_protrusion, 0.0001f, 0.01f, 0.001f, nullptr,
                               DisplayKind::Position);
    p.plectrum_stiffness.init(machine_plectrum_stiffness, 1000.0f, 1e11f, 100000.0f, nullptr,
                              DisplayKind::Position);
    p.plectrum_damping.init(machine_plectrum_damping, 0.001f, 1000.0f, 0.1f, nullptr, DisplayKind::Position);
    p.bow_force.init(machine_bow_force, 0.01f, 5.0f, 0.1f, nullptr, DisplayKind::Position);
    p.bow_velocity.init(machine_bow_velocity, 0.001f, 10.0f, 0.1f, nullptr, DisplayKind::Position);
    p.bow_vc.init(machine_bow_vc, 0.001f, 0.1f, 0.01f, nullptr, DisplayKind::Position);
    p.finger_mass.init(machine_finger_mass, 0.01f, 100.0f, 0.1f, nullptr, DisplayKind::Position);
    p.finger_stiffness.init(machine_finger_stiffness, 1000.0f, 1e12f, 1e9f, nullptr, DisplayKind::Position);
    p.finger_offset.init(machine_finger_offset, 0.00001f, 0.01f, 0.0001f, nullptr, DisplayKind::Position);
    p.anvil_stiffness.init(machine_anvil_stiffness, 1000.0f, 1e12f, 1e9f, nullptr, DisplayKind::Position);
    p.anvil_offset.init(machine_anvil_offset, 0.0001f, 0.01f, 0.0001f, nullptr, DisplayKind::Position);
    p.excitation_position.init(machine_excitation_position, 0.05f, 0.5f, 0.1429f, "", DisplayKind::Plain);
    p.damper_position.init(machine_damper_position, 0.05f, 0.5f, 0.77f, "", DisplayKind::Plain);
    p.pickup_position.init(machine_pickup_position, 0.05f, 0.5f, 0.1429f, "", DisplayKind::Plain);
    // The sixteen keyboard and velocity scalings set up here share one range, so a table of
    // targets replaces sixteen nearly equal calls. decay_kbd is also a scaling but is set up
    // separately above, with 0.1 where these take 0.01.
    struct t_scaling
    {
        // Points into p and is used only while this function runs.
        MachineExponentialZero* parameter;
        int id;
        // Spelled exactly like the key of the same parameter in machine_rows, including
        // "excitator" where the identifiers say excitation.
        const char* name;
    };
    const t_scaling scalings[] = {
        {&p.cutoff_kbd, machine_cutoff_kbd, "string_cutoff_kbd"},
        {&p.damper_mass_kbd, machine_damper_mass_kbd, "damper_mass_kbd"},
        {&p.damper_stiffness_kbd, machine_damper_stiffness_kbd, "damper_stiffness_kbd"},
        {&p.damper_velocity_kbd, machine_damper_velocity_kbd, "damper_velocity_kbd"},
        {&p.finger_mass_kbd, machine_finger_mass_kbd, "finger_mass_kbd"},
        {&p.finger_mass_vel, machine_finger_mass_vel, "finger_mass_vel"},
        {&p.excitation_position_kbd, machine_excitation_position_kbd, "excitator_position_kbd"},
        {&p.excitation_position_vel, machine_excitation_position_vel, "excitator_position_vel"},
        {&p.damper_position_kbd, machine_damper_position_kbd, "damper_position_kbd"},
        {&p.damper_position_vel, machine_damper_position_vel, "damper_position_vel"},
        {&p.fx_kbd, machine_fx_kbd, "fx_kbd"},
        {&p.fx_vel, machine_fx_vel, "fx_vel"},
        {&p.sx_kbd, machine_sx_kbd, "sx_kbd"},
        {&p.sx_vel, machine_sx_vel, "sx_vel"},
        {&p.vx_kbd, machine_vx_kbd, "vx_kbd"},
        {&p.vx_vel, machine_vx_vel, "vx_vel"},
    };
    for (const t_scaling& s : scalings)
        s.parameter->init(s.id, 0.1f, 16.0f, 0.01f, s.name, 1);
    // The array is indexed by the id of the "inv" switch, not by the id of the scaling. A value of
    // 1 means not inverted, which sign_answer reports as 0.
    for (float& s : p.sign)
        s = 1.0f;
    // Also indexed by message id, so the array must reach past the highest switch id. Everything
    // is cleared first and the two exceptions are set afterwards; damper, termination and pickup
    // therefore start switched off.
    for (uint8_t& s : p.on)
        s = 0;
    p.on[machine_exciter_on] = 1;
    p.on[machine_damper_gated] = 1;
    // With the hammer chosen, the three alias controls have a target from the start: hammer mass,
    // stiffness and velocity.
    p.exciter = exciter_hammer;
}

// Declared ahead because of a circle: the save hooks below ask for their key, the rows in
// machine_rows point to those hooks, and key_of searches machine_rows. Its body can only follow
// the table.
const char* key_of(int id);

// The counterpart of machine_of for hooks that receive a const record, such as the answering and
// saving ones.
constexpr auto const_machine_of = record_view<t_string_machine>;

// Gives the table the address of one parameter as an untyped pointer. The cast to Parameter* must
// come first: a void* no longer knows its class, so the step from the derived parameter to its
// base could not be made later. Whoever reads the pointer back has to treat it as a Parameter*.
// Member is a template argument so that each row gets a plain function pointer with nothing to
// carry along.
template <auto Member> void* machine_parameter(t_module* record)
{
    return static_cast<Parameter*>(&(machine_of(record)->p.*Member));
}

// The common form of row for a parameter object. Extra behaviour, such as on_change or a different
// saver, is chained onto the result at the row itself.
template <auto Member> constexpr t_parameter_row machine_parameter_row(int id, const char* key)
{
    return field_row(row_parameter, id, key, machine_parameter<Member>).by_whole_number().saving_number();
}

// The positional keys' scalings save in a wider column.
template <auto Member, int Id>
void save_wide_parameter(const t_module* record, std::ostream& out, const char* indent)
{
    // Writes the value in the parameter's own units, taken from getValue, and not the MIDI
    // position. The key comes from the table through key_of, so it is spelled in one place only
    // and must exist there for Id.
    record_write_float(out, indent, key_of(Id), wide_key_width,
                       (const_machine_of(record)->p.*Member).getValue(), true);
}

// Exposes the stored multiplier itself, 1 or -1, while messages and answers use 0 and 1. set_sign
// and sign_answer translate between the two.
template <int Id> void* sign_field(t_module* record)
{
    return &machine_of(record)->p.sign[Id];
}

// A sign switch: 1 inverts the scaling.
template <int Id> void set_sign(t_module* record, const t_message*, float, int v)
{
    // Only exactly 1 inverts. Values such as 0, 2 or 127 all give the plain sign, unlike
    // set_switch, where any non-zero value counts as on.
    machine_of(record)->p.sign[Id] = v == 1 ? -1.0f : 1.0f;
}

// The exact float comparison is sound for what set_sign stores, since -1 has an exact float form.
// Any other content of the field answers 0.
template <int Id> double sign_answer(const t_module* record)
{
    return const_machine_of(record)->p.sign[Id] == -1.0f ? 1 : 0;
}

// Combines a float row, which addresses the stored multiplier, with hooks that replace setting and
// answering. A message of 1 therefore becomes -1 in the field and is answered as 1 again.
template <int Id> constexpr t_parameter_row sign_row(const char* key)
{
    return field_row(row_float, Id, key, sign_field<Id>)
        .setting_with(set_sign<Id>)
        .answering_with(sign_answer<Id>);
}

template <int Id> void save_wide_sign(const t_module* record, std::ostream& out, const char* indent)
{
    // Stores the multiplier, 1 or -1, and not the 0 or 1 that a message carries. Text written by
    // hand or by a tool has to follow this form.
    record_write_float(out, indent, key_of(Id), wide_key_width, const_machine_of(record)->p.sign[Id], true);
}

template <int Id> void set_switch(t_module* record, const t_message*, float, int v)
{
    // Any non-zero value, negative ones included, is stored as 1, so the answer and the saved text
    // show 0 or 1 and not the number that was sent.
    machine_of(record)->p.on[Id] = v != 0 ? 1 : 0;
}

template <int Id> double switch_answer(const t_module* record)
{
    return const_machine_of(record)->p.on[Id];
}

template <int Id> void save_switch(const t_module* record, std::ostream& out, const char* indent)
{
    record_write_int(out, indent, key_of(Id), key_width, const_machine_of(record)->p.on[Id], true);
}

template <int Id> void load_switch(t_module* record, const std::string& text)
{
    // Applies the same rule as set_switch, so a loaded 5 becomes 1 and the array keeps to 0 and 1
    // by either way in.
    machine_of(record)->p.on[Id] = record_text_int(text) != 0 ? 1 : 0;
}

// A switch has no parameter object behind it, so the row is made wholly of hooks, and all four
// directions must be supplied: set, answer, save and load. Callers can still chain on_change, as
// the damper and termination switches do.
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
    // The new exciter is stored before the sink is told. If the sink reads an alias while being
    // notified, exciter_alias already resolves it to the new exciter's parameter.
    self->p.exciter = exciter_from_code(v);
    // Whatever f_b held under the previous exciter is dropped here. load_exciter does not do this.
    self->f_b = 0.0f;
    // The sink is optional. Without one the change still takes effect and only the notices are
    // left out.
    if (record->sink != nullptr)
        for (int told : {machine_exciter_control_1, machine_exciter_control_2, machine_exciter_control_3,
                         machine_exciter_display})
            record->sink->writeFromModule(record, told);
}

// Serves two rows, the exciter type and the exciter display. The display row has no setter, so it
// can be read but follows the type.
double exciter_answer(const t_module* record)
{
    return const_machine_of(record)->p.exciter;
}

void save_exciter(const t_module* record, std::ostream& out, const char* indent)
{
    // The key is written out here instead of being fetched with key_of and must match the table
    // row. The double x matters: "excitator_type" is the key of the older layout, whose numbers
    // mean other exciters. Saving under that spelling would make the next load translate the code
    // a second time.
    record_write_int(out, indent, "exxcitator_type", key_width, const_machine_of(record)->p.exciter, true);
}

void load_exciter(t_module* record, const std::string& text)
{
    // Sends no notices to the sink, unlike set_exciter. The alias and display ids stand in
    // loaded_report_ids, which covers them after a load.
    machine_of(record)->p.exciter = exciter_from_code(record_text_int(text));
}

// What a state block of the older layout leaves at rest: the scalings it did not know.
void apply_legacy_defaults(StringMachineParameters& p)
{
    // The nine scalings on the damper, the finger and the two positions. The scalings for cutoff,
    // decay, fx, sx and vx are not touched, so they keep what they have or what the text gives
    // them.
    for (int id : {machine_damper_mass_kbd, machine_damper_stiffness_kbd, machine_damper_velocity_kbd,
                   machine_finger_mass_kbd, machine_finger_mass_vel, machine_excitation_position_kbd,
                   machine_excitation_position_vel, machine_damper_position_kbd, machine_damper_position_vel})
    {
        parameter_by_id(p, id)->setValue(0.0f);
        // Relies on the id of each "inv" switch being one above the id of its scaling. Renumbering
        // either one would reset some other entry of the sign array.
        p.sign[id + 1] = 1.0f;
    }
    // The two "abs" position switches go off together with the scalings.
    p.on[machine_excitation_position_abs] = 0;
    p.on[machine_damper_position_abs] = 0;
}

// Meeting the old key is what identifies an older state block. The defaults are applied at that
// moment, so any of the nine scalings set before this call are put back to zero.
void load_legacy_exciter(t_module* record, const std::string& text)
{
    StringMachineParameters& p = machine_of(record)->p;
    p.exciter = exciter_from_legacy_code(record_text_int(text));
    apply_legacy_defaults(p);
}

// The alias ids 13, 14 and 15 reach the current exciter's parameters; the force input has none.
template <int Id> bool has_alias(const t_module* record)
{
    return exciter_alias(const_machine_of(record)->p.exciter, Id) != 0;
}

template <int Id> void set_alias(t_module* record, const t_message*, float, int v)
{
    StringMachineParameters& p = machine_of(record)->p;
    // The position goes straight into the parameter the alias stands for, and the alias keeps no
    // value of its own. With the bow chosen, a 64 sent to id 14 sets bow_vc to MIDI position 64.
    // The result is used without a null check, which holds only because of has_alias.
    parameter_by_id(p, exciter_alias(p.exciter, Id))->setMidiValue(v);
}

template <int Id> double alias_answer(const t_module* record)
{
    // parameter_by_id takes a non-const block, hence the const_cast. Nothing is written: the
    // parameter is only asked for its MIDI position.
    StringMachineParameters& p = machine_of(const_cast<t_module*>(record))->p;
    return parameter_by_id(p, exciter_alias(p.exciter, Id))->getMidiValue();
}

// The row carries no key because there is nothing to save: the value is kept under the row of the
// parameter it reaches.
template <int Id> constexpr t_parameter_row alias_row()
{
    return hook_row(Id).setting_with(set_alias<Id>).answering_with(alias_answer<Id>).only_when(has_alias<Id>);
}

// These make the next note-on rebuild the string.
void mark_reinit(t_module* record)
{
    // Only raises a flag, so several changes between two notes leave the same state as one change,
    // and the string that is sounding is not rebuilt from here.
    machine_of(record)->reinit = true;
}

// One row for each id the table knows. A parameter that shapes the built string needs
// on_change(mark_reinit), or its change waits for some other rebuild; the damper, finger and anvil
// rows show which do, while the two offsets and the position rows go without. Forwarded controls
// are listed too, because saving and loading find their keys here. The row with id 0 accepts the
// older exciter key and is never written. Rows without a key, the aliases and the display, are for
// messages only.
constexpr t_parameter_row machine_rows[] = {
    machine_parameter_row<&StringMachineParameters::decay_up>(machine_decay_up, "string_decay_up"),
    machine_parameter_row<&StringMachineParameters::decay_factor>(machine_decay_factor,
                                                                  "string_decay_factor"),
    machine_parameter_row<&StringMachineParameters::decay_kbd>(machine_decay_kbd, "string_decay_kbd"),
    sign_row<machine_decay_kbd_inv>("string_decay_kbd_inv"),
    hook_row(machine_exciter_type, "exxcitator_type")
        .setting_with(set_exciter)
        .answering_with(exciter_answer)
        .saving_with(save_exciter)
        .loading_with(load_exciter),
    switch_row<machine_exciter_on>("excitator_on"),
    machine_parameter_row<&StringMachineParameters::fx_kbd>(machine_fx_kbd, "fx_kbd"),
    sign_row<machine_fx_kbd_inv>("fx_kbd_inv"),
    machine_parameter_row<&StringMachineParameters::fx_vel>(machine_fx_vel, "fx_vel"),
    sign_row<machine_fx_vel_inv>("fx_vel_inv"),
    machine_parameter_row<&StringMachineParameters::sx_kbd>(machine_sx_kbd, "sx_kbd"),
    sign_row<machine_sx_kbd_inv>("sx_kbd_inv"),
    machine_parameter_row<&StringMachineParameters::sx_vel>(machine_sx_vel, "sx_vel"),
    sign_row<machine_sx_vel_inv>("sx_vel_inv"),
    machine_parameter_row<&StringMachineParameters::vx_kbd>(machine_vx_kbd, "vx_kbd"),
    sign_row<machine_vx_kbd_inv>("vx_kbd_inv"),
    machine_parameter_row<&StringMachineParameters::vx_vel>(machine_vx_vel, "vx_vel"),
    sign_row<machine_vx_vel_inv>("vx_vel_inv"),
    machine_parameter_row<&StringMachineParameters::hammer_mass>(machine_hammer_mass, "hammer_mass"),
    machine_parameter_row<&StringMachineParameters::hammer_stiffness>(machine_hammer_stiffness,
                                                                      "hammer_stiffness"),
    machine_parameter_row<&StringMachineParameters::hammer_damping>(machine_hammer_damping, "hammer_damping"),
    machine_parameter_row<&StringMachineParameters::hammer_velocity>(machine_hammer_velocity,
                                                                     "hammer_velocity"),
    machine_parameter_row<&StringMachineParameters::bow_force>(machine_bow_force, "bow_force"),
    machine_parameter_row<&StringMachineParameters::bow_velocity>(machine_bow_velocity, "bow_velocity"),
    machine_parameter_row<&StringMachineParameters::bow_vc>(machine_bow_vc, "bow_vc"),
    machine_parameter_row<&StringMachineParameters::damper_mass>(machine_damper_mass, "damper_mass")
        .on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::damper_mass_kbd>(machine_damper_mass_kbd,
                                                                     "damper_mass_kbd")
        .on_change(mark_reinit),
    sign_row<machine_damper_mass_kbd_inv>("damper_mass_kbd_inv").on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::damper_stiffness>(machine_damper_stiffness,
                                                                      "damper_stiffness")
        .on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::damper_stiffness_kbd>(machine_damper_stiffness_kbd,
                                                                          "damper_stiffness_kbd")
        .on_change(mark_reinit),
    sign_row<machine_damper_stiffness_kbd_inv>("damper_stiffness_kbd_inv").on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::damper_velocity>(machine_damper_velocity,
                                                                     "damper_velocity")
        .on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::damper_velocity_kbd>(machine_damper_velocity_kbd,
                                                                         "damper_velocity_kbd")
        .on_change(mark_reinit),
    sign_row<machine_damper_velocity_kbd_inv>("damper_velocity_kbd_inv").on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::damper_damping>(machine_damper_damping, "damper_damping")
        .on_change(mark_reinit),
    switch_row<machine_damper_on>("damper_on").on_change(mark_reinit),
    switch_row<machine_damper_gated>("damper_gated").on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::plectrum_velocity>(machine_plectrum_velocity,
                                                                       "plectrum_velocity"),
    machine_parameter_row<&StringMachineParameters::plectrum_protrusion>(machine_plectrum_protrusion,
                                                                         "plectrum_protrusion"),
    machine_parameter_row<&StringMachineParameters::plectrum_damping>(machine_plectrum_damping,
                                                                      "plectrum_damping"),
    machine_parameter_row<&StringMachineParameters::plectrum_stiffness>(machine_plectrum_stiffness,
                                                                        "plectrum_stiffness"),
    switch_row<machine_termination_on>("termination_on").on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::finger_mass>(machine_finger_mass, "finger_mass")
        .on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::finger_mass_kbd>(machine_finger_mass_kbd,
                                                                     "finger_mass_kbd")
        .on_change(mark_reinit),
    sign_row<machine_finger_mass_kbd_inv>("finger_mass_kbd_inv").on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::finger_mass_vel>(machine_finger_mass_vel,
                                                                     "finger_mass_vel")
        .on_change(mark_reinit),
    sign_row<machine_finger_mass_vel_inv>("finger_mass_vel_inv").on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::finger_stiffness>(machine_finger_stiffness,
                                                                      "finger_stiffness")
        .on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::finger_offset>(machine_finger_offset, "finger_offset"),
    machine_parameter_row<&StringMachineParameters::anvil_stiffness>(machine_anvil_stiffness,
                                                                     "anvil_stiffness")
        .on_change(mark_reinit),
    machine_parameter_row<&StringMachineParameters::anvil_offset>(machine_anvil_offset, "anvil_offset"),
    machine_parameter_row<&StringMachineParameters::excitation_position>(machine_excitation_position,
                                                                         "excitator_position"),
    switch_row<machine_excitation_position_abs>("excitator_position_abs"),
    machine_parameter_row<&StringMachineParameters::excitation_position_kbd>(machine_excitation_position_kbd,
                                                                             "excitator_position_kbd")
        .saving_with(save_wide_parameter<&StringMachineParameters::excitation_position_kbd,
                                         machine_excitation_position_kbd>),
    sign_row<machine_excitation_position_kbd_inv>("excitator_position_kbd_inv")
        .saving_with(save_wide_sign<machine_excitation_position_kbd_inv>),
    machine_parameter_row<&StringMachineParameters::excitation_position_vel>(machine_excitation_position_vel,
                                                                             "excitator_position_vel")
        .saving_with(save_wide_parameter<&StringMachineParameters::excitation_position_vel,
                                         machine_excitation_position_vel>),
    sign_row<machine_excitation_position_vel_inv>("excitator_position_vel_inv")
        .saving_with(save_wide_sign<machine_excitation_position_vel_inv>),
    machine_parameter_row<&StringMachineParameters::damper_position>(machine_damper_position,
                                                                     "damper_position"),
    switch_row<machine_damper_position_abs>("damper_position_abs"),
    machine_parameter_row<&StringMachineParameters::damper_position_kbd>(machine_damper_position_kbd,
                                                                         "damper_position_kbd"),
    sign_row<machine_damper_position_kbd_inv>("damper_position_kbd_inv"),
    machine_parameter_row<&StringMachineParameters::damper_position_vel>(machine_damper_position_vel,
                                                                         "damper_position_vel"),
    sign_row<machine_damper_position_vel_inv>("damper_position_vel_inv"),
    machine_parameter_row<&StringMachineParameters::pickup_position>(machine_pickup_position,
                                                                     "pickup_position"),
    switch_row<machine_pickup_on>("pickup_on"),
    machine_parameter_row<&StringMachineParameters::cutoff>(machine_cutoff, "string_cutoff"),
    machine_parameter_row<&StringMachineParameters::cutoff_kbd>(machine_cutoff_kbd, "string_cutoff_kbd"),
    sign_row<machine_cutoff_kbd_inv>("string_cutoff_kbd_inv"),
    machine_parameter_row<&StringMachineParameters::inharmonicity>(machine_inharmonicity, "inharmonicity")
        .on_change(record_hook<string_machine_update_dispersion>),
    hook_row(0, "excitator_type").loaded_only().loading_with(load_legacy_exciter),
    alias_row<machine_exciter_control_1>(),
    alias_row<machine_exciter_control_2>(),
    alias_row<machine_exciter_control_3>(),
    hook_row(machine_exciter_display).answering_with(exciter_answer),
};

// Ties the rows to the rules for the whole module. refusal_untouched matters to
// machine_get_parameter, which expects the caller's value to be still in the message when no row
// answers. After a load the machine is reset, so running state does not continue from the earlier
// settings. The report list names the alias ids instead of the hammer, plectrum and bow parameters
// behind them.
constexpr t_parameter_table machine_table = parameter_table(machine_rows)
                                                .answering(rounding_position, refusal_untouched, false)
                                                .key_field(key_width, true)
                                                .after_loading(string_machine_reset)
                                                .reporting(loaded_report_ids)
                                                .reading_names_in_place();

// Takes the first row that has both the id and a key, so rows without a key are passed over. The
// result is never a null pointer, and the savers hand it on without a check. The linear search
// runs when a state is saved.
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
    // Both message kinds carry a position. For example, a float message for bow_force goes to the
    // registered list, one for decay_up goes to the table, and a direct value for either goes to
    // the registered list. Any other kind of message goes to the table, even for a forwarded id.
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
    // A result of 0 from the table means a row has answered and the message is complete. A caller
    // that passes no message gets 1 whatever the table said, and this test also protects the
    // writes below from a null pointer.
    if (parameter_table_get(machine_table, record, id, answer) == 0 || answer == nullptr)
        return answer == nullptr ? 1 : 0;
    answer->kind = message_int;
    answer->parameter_id = id;
    answer->module_id = static_cast<int32_t>(record->id);
    // Clamps what the caller had put in: 200 comes back as 127, -3 as 0, and 64 stays 64. The
    // return value is still 0, so the caller cannot tell this echo from a real answer by the
    // result code.
    answer->value.integer = std::min(std::max(answer->value.integer, 0), 127);
    return 0;
}

void machine_parameter_changed(t_module* record, int id, int)
{
    // A second way to the dispersion update, beside the on_change of the inharmonicity row. It is
    // needed for changes that do not pass through the table, such as a value in the parameter's
    // own units.
    if (id == machine_inharmonicity)
        string_machine_update_dispersion(machine_of(record));
}

void machine_set_rate(t_module* record, int rate)
{
    // A rate of 0 or below would divide every coefficient by zero at the next reset.
    if (rate > 0)
    {
        // Only the rate is stored here; no coefficient is worked out again in this function. A
        // rate of zero or below leaves the previous one in force.
        machine_of(record)->sr = static_cast<float>(rate);
        // A held note tunes its read point from the rate: place it anew at the next sample.
        machine_of(record)->read_pitch = std::nanf("");
    }
}

} // namespace

// Creates one module from its creation line. The order matters: the rate and the parameter values
// come first, then registration, and the initial state last, when everything it may draw on is in
// place. Null is returned if no record could be made, before anything has been set up.
t_module* create_string_machine(const char* line)
{
    CreationLine reader(line);
    t_string_machine* self = module_new_record<t_string_machine>(reader, 4, 3, "string_machine");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    // The tick slot gets a function that does nothing; the audio work belongs to process.
    record->tick = record_tick_nothing;
    record->process = string_machine_process;
    record->set_parameter = machine_set_parameter;
    record->get_parameter = machine_get_parameter;
    // The save and load slots take the table as a template argument, which works because
    // machine_table is a constant fixed at compile time. Each slot is then a plain function that
    // needs no pointer to the table in the record.
    record->save = parameter_table_save_slot<machine_table>;
    record->load = parameter_table_load_slot<machine_table>;
    record->set_sampling_rate = machine_set_rate;
    record->reset = string_machine_reset;
    record->parameter_changed = machine_parameter_changed;
    // The template argument names the full state type, because the slot itself is handed only the
    // general record and the larger structure around it has to be released.
    record->destroy = record_destroy_state<t_string_machine>;
    self->sr = reader.rate();
    init_parameters(self->p);
    // Registers addresses inside self->p, so the record must not be moved or copied to another
    // place afterwards. decay_kbd, damper_position and excitation_position occur twice in the
    // order; both passes hand over the same object.
    for (int id : registration_order)
        module_add_parameter(record, parameter_by_id(self->p, id), 0);
    string_machine_initial_state(self);
    return record;
}

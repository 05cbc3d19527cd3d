/*
 * Describes the stereo multi effect to the registry as constant data: two audio inlets, two
 * outlets, six described messages and a knob panel. The entry at the end ties the tables together
 * and holds `multi_effect_panel` as a function pointer, so the panel text is laid out from its
 * rows when that function is called, not while the tables are initialized.
 */
#include "modules/multi_effect/registration.h"

#include <string>

#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modules/multi_effect/multi_effect.h"

namespace
{
// The three knobs show the names of the chosen effect's parameters through parameters 6 to 8.
const t_panel_row multi_effect_panel_rows[] = {
    {"MINI_ROUNDED_BUTTON", 86, -11, 3, MultiEffectModuleBase::OnOff, nullptr},
    {"TEXT_DROP_DOWN", 5, 10, 5, MultiEffectModuleBase::Effect, "70"},
    {"LABEL", 0, 0, 0, 0, "effect"},
    {"TEXT_DROP_DOWN", 95, 10, 5, MultiEffectModuleBase::Sync, "25"},
    {"LABEL", 0, 0, 0, 0, "sync"},
    {"MEDIUM_BLUE_KNOB", 5, 50, 127, MultiEffectModuleBase::Knob1, "1"},
    {"DYNAMIC_LABEL", 0, 0, 0, MultiEffectModuleBase::KnobName1, "param1"},
    {"MEDIUM_BLUE_KNOB", 50, 50, 127, MultiEffectModuleBase::Knob2, "1"},
    {"DYNAMIC_LABEL", 0, 0, 0, MultiEffectModuleBase::KnobName2, "param2"},
    {"MEDIUM_BLUE_KNOB", 95, 50, 127, MultiEffectModuleBase::Knob3, "1"},
    {"DYNAMIC_LABEL", 0, 0, 0, MultiEffectModuleBase::KnobName3, "param3"},
};
const t_panel_style multi_effect_panel_style{20, false, 3, 3, "\n", 4, 14};

std::string multi_effect_panel()
{
    return panel_layout_text(140, multi_effect_panel_rows, multi_effect_panel_style);
}

// The ids match the panel's button, drop-downs and knobs; the three KnobName ids are left out here
// and occur only in the panel rows.
const t_type_message multi_effect_messages[] = {
    {MultiEffectModuleBase::OnOff, "On/off", "Turn the module on or off"},
    {MultiEffectModuleBase::Effect, "Effect Type", "Choose the effect"},
    {MultiEffectModuleBase::Sync, "Sync", "Set the synchronization rate"},
    {MultiEffectModuleBase::Knob1, "Param 1", "First effect parameter"},
    {MultiEffectModuleBase::Knob2, "Param 2", "Second effect parameter"},
    {MultiEffectModuleBase::Knob3, "Param 3", "Third effect parameter"},
};
const char* const multi_effect_inlets[] = {"Left Audio Input", "Right Audio Input"};
const char* const multi_effect_outlets[] = {"Left Audio Output", "Right Audio Output"};
} // namespace

// External linkage comes from the `extern` declaration in registration.h; without that include a
// namespace-scope const would be private to this source file.
const t_class_type_entry multi_effect_entry = {
    "Multi Effect",
    nullptr,
    "{{\\b Multi Effect}  \\par TODO \\par} ",
    multi_effect_messages,
    multi_effect_inlets,
    multi_effect_outlets,
    {},
    multi_effect_panel,
};

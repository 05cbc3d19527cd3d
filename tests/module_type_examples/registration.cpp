/*
 * Describes the two example types to the registry: their messages, port names, help text and
 * panel. The class-based type is exported as an entry without a creator, and its panel comes from
 * a function that lays out the rows when called. The plain type keeps its entry private, creator
 * included, and reaches the registry only through the register function.
 */
#include "tests/module_type_examples/registration.h"

#include <string>

#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registry.h"
#include "tests/module_type_examples/dc_blocker.h"
#include "tests/module_type_examples/slew_limiter.h"

namespace
{
const t_panel_style dc_blocker_style{20, false, 3, 3, "\n", 4, 13};

const t_type_message dc_blocker_messages[] = {
    {DcBlocker::OnOff, "On/Off", "Switch the blocker on or off"},
    {DcBlocker::Cutoff, "Cutoff", "Set the cut-off frequency"},
};
const char* const dc_blocker_inlets[] = {"Input Signal"};
const char* const dc_blocker_outlets[] = {"Output Signal"};
// The button and the knob carry the id of the message they belong to, so a control and its entry
// in the message table must change together; the label has text instead.
const t_panel_row dc_blocker_rows[] = {
    {"MINI_ROUNDED_BUTTON", 2, 4, 2, DcBlocker::OnOff, nullptr},
    {"MEDIUM_BLUE_KNOB", 10, 20, 127, DcBlocker::Cutoff, nullptr},
    {"LABEL", 0, 0, 0, 0, "cutoff"},
};

std::string dc_blocker_panel()
{
    return panel_layout_text(60, dc_blocker_rows, dc_blocker_style);
}

const t_type_message slew_limiter_messages[] = {
    {slew_limiter_rise, "Rise", "Set how fast the output may rise, in units per second"},
    {slew_limiter_fall, "Fall", "Set how fast the output may fall, in units per second"},
};
// One name per port: `create_slew_limiter` makes one input and one output, and these lists must
// match it in length.
const char* const slew_limiter_inlets[] = {"Input Signal"};
const char* const slew_limiter_outlets[] = {"Output Signal"};
const char slew_limiter_help[] = "{{\\b Slew Limiter} \\par Follows its input no faster than its rise and "
                                 "\\par fall rates allow. \\par} ";

const t_type_entry slew_limiter_entry = {
    "slew_limiter",      "Slew Limiter",       nullptr, slew_limiter_help, slew_limiter_messages,
    slew_limiter_inlets, slew_limiter_outlets, {},      nullptr,           create_slew_limiter,
};
} // namespace

const t_class_type_entry dc_blocker_entry = {
    "Dc Blocker",
    nullptr,
    "{{\\b Dc Blocker} \\par Takes the DC offset out of a signal. \\par} ",
    dc_blocker_messages,
    dc_blocker_inlets,
    dc_blocker_outlets,
    {},
    dc_blocker_panel,
};

void register_example_generator_types(QELTypeRepositoryFill* registry)
{
    // With no registry there is nothing to fill, and the call does nothing.
    if (registry == nullptr)
        return;
    fill_type_entry(registry->addCategory("Generators"), slew_limiter_entry);
}

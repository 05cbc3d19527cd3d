/*
 * Builds the descriptions under which two equalisers are shown: messages with help texts, port
 * names and a control panel. The rows tie each control to an id from its module's Param enum, and
 * the panel functions hand them with a shared style to panel_layout_text. The two entries at the
 * end gather these pieces. The tables have internal linkage, so other code reaches them through
 * the entries.
 */
#include "modules/effects/registration.h"

#include <string>

#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modules/effects/eq_band.h"
#include "modules/effects/magic_eq.h"

namespace
{
// The knobs of both panels share one set of columns; the lines around them were aligned one by one and keep
// their own.
const t_panel_style eq_style{20, false, 3, 3, "\n", 4, 13};
const t_panel_style eq_on_off_style{20, false, 4, 3, "\n", 3, 14};
const t_panel_style eq_drop_down_style{20, false, 3, 3, "\n", 4, 14};
const t_panel_style magic_eq_button_style{19, false, 3, 3, "\n", 4, 14};

// A LABEL row has no position or id of its own, only zeros and a caption. It stands right after
// the control it names, so the pair has to stay together when rows are reordered.
const t_panel_row eq_band_rows[] = {
    {"MINI_ROUNDED_BUTTON", 2, -11, 2, EqBand::OnOff, nullptr, &eq_on_off_style},
    {"TEXT_DROP_DOWN", 20, 10, 5, EqBand::FilterType, "100", &eq_drop_down_style},
    {"TEXT_DROP_DOWN", 20, 30, 5, EqBand::FilterOrder, "100", &eq_drop_down_style},
    {"DYNAMIC_PLACED", 70, 50, 0, EqBand::FrequencyText, "0 Hz"},
    {"MEDIUM_BLUE_KNOB", 5, 70, 127, EqBand::FreqCoarse, nullptr},
    {"LABEL", 0, 0, 0, 0, "coarse"},
    {"SMALL_BLACK_KNOB", 40, 75, 127, EqBand::FreqFine, "1"},
    {"LABEL", 0, 0, 0, 0, "fine"},
    {"MEDIUM_BLUE_KNOB", 70, 70, 127, EqBand::Gain, "1"},
    {"LABEL", 0, 0, 0, 0, "gain"},
    {"SMALL_BLACK_KNOB", 105, 75, 127, EqBand::Q, "1"},
    {"LABEL", 0, 0, 0, 0, "Q"},
};

// The 12dB/oct button sets Order: 0 gives the first-order shelves, the other state the
// second-order ones.
const t_panel_row magic_eq_rows[] = {
    {"MINI_ROUNDED_BUTTON", 5, 10, 2, MagicEq::OnOff, nullptr, &magic_eq_button_style},
    {"LABEL", 0, 0, 0, 0, "On/Off"},
    {"MINI_ROUNDED_BUTTON", 5, 40, 2, MagicEq::Order, nullptr, &magic_eq_button_style},
    {"LABEL", 0, 0, 0, 0, "12dB/oct"},
    {"MEDIUM_BLUE_KNOB", 50, 15, 127, MagicEq::Gain, "1"},
    {"LABEL", 0, 0, 0, 0, "magic"},
};

// The entry stores this function rather than its text, so the layout is built when it is called.
std::string eq_band_panel()
{
    return panel_layout_text(140, eq_band_rows, eq_style);
}

std::string magic_eq_panel()
{
    return panel_layout_text(100, magic_eq_rows, eq_style);
}

// FrequencyText is left out: it is registered with parameter_no_set, so there is no message to
// offer.
const t_type_message eq_band_messages[] = {{EqBand::OnOff, "On/Off", "Turn module on or off"},
                                           {EqBand::Gain, "Gain", "Set the gain"},
                                           {EqBand::FreqCoarse, "Freq Coarse", "Set the filter's frequency"},
                                           {EqBand::FreqFine, "Freq Fine", "Fine tune the filter frequency"},
                                           {EqBand::Q, "Q", "Set the filter Q"},
                                           {EqBand::FilterType, "Type", "Set the filter type"},
                                           {EqBand::FilterOrder, "Order", "Set the filter order"}};
// The registry lists the eq band's Q and order ids for the magic eq too; the magic eq answers neither (its
// order switch is MagicEq::Order).
const t_type_message magic_eq_messages[] = {{MagicEq::OnOff, "On/Off", "Turn module on or off"},
                                            {MagicEq::Gain, "Gain", "Set the gain"},
                                            {EqBand::Q, "Q", "Set the filter Q"},
                                            {EqBand::FilterOrder, "Order", "Set the filter order"}};
// Both entries use these names, as each module has one input and one output.
const char* const input_signal[] = {"Input Signal"};
const char* const output_signal[] = {"Ouput Signal"};
} // namespace

// A const object at namespace scope has internal linkage unless declared extern first; the
// declaration in registration.h makes this one reachable from the family's class table.
const t_class_type_entry eq_band_entry = {
    "Eq Band",
    nullptr,
    "{{\\b Eq Band}  \\par Single eq band. \\par} ",
    eq_band_messages,
    input_signal,
    output_signal,
    {},
    eq_band_panel,
};

const t_class_type_entry magic_eq_entry = {
    "Magic Eq",
    nullptr,
    "{{\\b Magic Eq}  \\par Tout plein de magie et de lutins. \\par} ",
    magic_eq_messages,
    input_signal,
    output_signal,
    {},
    magic_eq_panel,
};

/*
 * Describes the distortion and the waveshaper to the type registry: names, help texts, ports and
 * panels. Panels are tables of rows that panel_layout_text turns into text. The distortion is
 * filled in by register_distortion_effect_types, while the waveshaper is exposed as
 * dist_waveshaper_entry, which the family's class table points to.
 */
#include "modules/distortion/registration.h"

#include <string>

#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/distortion/dist_waveshaper.h"
#include "modules/distortion/distortion.h"

namespace
{
// Both panels keep one set of columns; their on/off buttons and the plotter were aligned apart.
const t_panel_style distortion_style{19, false, 3, 3, "\n", 4, 13};
// Only the last number differs between the three styles. Rows that name no style leave the pointer
// null, and distortion_style is handed over for the panel as a whole.
const t_panel_style distortion_on_off_style{19, false, 3, 3, "\n", 4, 14};
const t_panel_style distortion_plotter_style{19, false, 3, 3, "\n", 4, 12};

// Each LABEL row follows the control it names and leaves its position and id at 0. Controls are
// tied to the module by the message ids in the fifth column.
const t_panel_row distortion_rows[] = {
    {"MINI_ROUNDED_BUTTON", 86, -11, 3, distortion_on_off, nullptr, &distortion_on_off_style},
    {"MEDIUM_BLUE_KNOB", 5, 6, 127, distortion_drive, nullptr},
    {"LABEL", 0, 0, 0, 0, "Drive"},
    {"SMALL_BLACK_KNOB", 10, 54, 127, distortion_tone, nullptr},
    {"LABEL", 0, 0, 0, 0, "Tone"},
    {"MEDIUM_BLUE_KNOB", 5, 88, 127, distortion_level, nullptr},
    {"LABEL", 0, 0, 0, 0, "Output"},
    {"SELECTOR2", 70, 66, 5, distortion_bank, nullptr},
    {"LABEL", 0, 0, 0, 0, "Bank"},
    {"SELECTOR5", 100, 66, 5, distortion_type, nullptr},
    {"LABEL", 0, 0, 0, 0, "Type"},
    {"LED", 75, 24, 1, distortion_clip_light, "red"},
    {"LABEL", 0, 0, 0, 0, "Clip"},
};

// The plotter is 200 by 100 pixels.
const t_panel_row waveshaper_rows[] = {
    {"MINI_ROUNDED_BUTTON", 2, 2, 2, DistWaveshaperModule::OnOff, nullptr, &distortion_on_off_style},
    {"SMALL_BLACK_KNOB", 10, 20, 127, DistWaveshaperModule::PreGain, nullptr},
    {"LABEL", 0, 0, 0, 0, "Pre"},
    {"SMALL_BLACK_KNOB", 10, 70, 127, DistWaveshaperModule::PostGain, nullptr},
    {"LABEL", 0, 0, 0, 0, "Post"},
    {"TEXT_DROP_DOWN", 50, 20, 5, DistWaveshaperModule::Shape, "60"},
    {"TEXT_DROP_DOWN", 50, 50, 0, DistWaveshaperModule::Oversampling, "30"},
    {"SMALL_BLACK_KNOB", 60, 80, 127, DistWaveshaperModule::Bias, nullptr},
    {"LABEL", 0, 0, 0, 0, "Bias"},
    {"PLOTTER", 120, 10, 100, DistWaveshaperModule::CurveText, nullptr, &distortion_plotter_style, 200},
};

// The panel text is a local string, so the pointer from c_str() is valid only until this function
// returns; the message and port tables are static and stay.
void register_distortion(QELCategoryFill* category)
{
    static const t_type_message messages[] = {{distortion_on_off, "On/Off", "Set module on/off"},
                                              {distortion_drive, "Drive", "Set the input gain"},
                                              {distortion_tone, "Tone", "Set the tone"},
                                              {distortion_level, "Level", "Set the output gain"},
                                              {distortion_type, "Type", "Set the distortion type"}};
    static const char* const inlets[] = {"Input Signal"};
    static const char* const outlets[] = {"Output Signal"};
    const std::string panel = panel_layout_text(140, distortion_rows, distortion_style);
    fill_type_entry(category, {"distortion",
                               "Distortion",
                               nullptr,
                               "{{\\b Distortion}  \\par Distortion... TODO \\par} ",
                               messages,
                               inlets,
                               outlets,
                               {},
                               panel.c_str(),
                               create_distortion});
}

// The entry below stores this function rather than its text, so the panel is laid out when the
// function is called and not while static objects are being initialised.
std::string dist_waveshaper_panel()
{
    return panel_layout_text(350, waveshaper_rows, distortion_style);
}

const char* const dist_waveshaper_inlets[] = {"Input Signal"};
const char* const dist_waveshaper_outlets[] = {"Output Signal"};
} // namespace

// The help text is split after the first xA9 escape because the next letter, d, is also a hex
// digit and would be read as part of the escape.
const t_class_type_entry dist_waveshaper_entry = {
    "Distortion Waveshaper",
    nullptr,
    "{{\\b Distortion Waveshaper}  \\par D\xC3\xA9"
    "di\xC3\xA9 \xC3\xA0 Quennel. \\par} ",
    {},
    dist_waveshaper_inlets,
    dist_waveshaper_outlets,
    {},
    dist_waveshaper_panel,
};

// Without a category nothing is registered.
void register_distortion_effect_types(QELTypeRepositoryFill* registry)
{
    QELCategoryFill* category = registry->addCategory("Effects");
    if (category == nullptr)
        return;
    register_distortion(category);
}

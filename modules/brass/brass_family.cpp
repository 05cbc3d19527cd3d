#include "modules/brass/brass_family.h"

#include "modular/panel_layout.h"
#include "modular/type_registry.h"
#include "modules/brass/brass.h"

#include <string>

namespace
{
const t_type_message brass_messages[] = {
    {1, "Reset", "Reset the instrument"},
    {2, "Tune", "Tune the instrument"},
    {31, "Interpolation", "Interpolation"},
    {30, "Hole closing time", "Hole closing time"},
    {37, "dump", "dump"},
    {33, "Noise gain", "Noise gain"},
    {34, "Noise color", "Noise color"},
    {4, "Tube Radius", "Set the radius of the tube"},
    {3, "Tube Conicity", "Set the conicity of the tube"},
    {7, "Tube Loss gain", "Tube loss gain"},
    {8, "Tube overblow note", "Tube overblow note"},
    {9, "Burger coef", "Burger "},
    {5, "Tube Conicity", "Set the conicity of the tube"},
    {6, "radiation losses", "radiation at the end of the tube"},
    {10, "radius radiation", "radius at the end of the tube"},
    {11, "reed height", "reed height"},
    {13, "reed frequency", "reed frequency"},
    {19, "reed quality factor", "reed quality factor"},
    {15, "reed width", "reed width"},
    {16, "reed mass", "reed mass"},
    {35, "z cor", "z cor"},
    {38, "choc", "choc"},
    {21, "gain", "gain"},
    {18, "friction - double reed", "friction - double reed"},
    {22, "reed viscosity", "reed viscosity"},
    {23, "reed viscosity", "reed viscosity"},
    {24, "reed flow", "reed flow"},
    {26, "reed flow inertia", "reed flow inertia"},
    {27, "reed dephasage", "reed dephasage"},
    {29, "reed mode", "reed mode"},
    {32, "reed mode", "zeta"},
    {39, "embouchre length", "embouchure length"},
    {40, "embouchre radius", "embouchure radius"},
    {41, "embouchre conicity", "embouchure conicity"},
    {42, "cup radius", "cup radius"},
    {43, "losses emb", "losses emb"},
    {44, "losses emb acu", "losses emb acu"},
    {45, "losses emb gain", "losses emb gain"},
    {46, "localized variables", "localized variables"},
    {52, "dump impedance curve", "dump impedance curve"},
    {53, "strong reed", "strong reed"},
    {54, "print note corespondance table", "print note correspondance table"},
    {58, "choose instrument type", "choose instrument type"},
    {60, "print filter response", "print filter response"},
};

const char* const brass_inlets[] = {
    "Pitch Signal", "Driving Pressure Signal", "Gate", "Vibrato", "mod_wheel", "breath", "pitch_bend"};
const char* const brass_outlets[] = {"Output Signal", "Fundamemental Signal"};

const char brass_help[] = R"help({{\b Brass} Brass wind model \par Soft tone.\par} )help";

// The panel: one column of controls after another, each control but the lamp followed by its caption.
enum t_brass_control_kind
{
    brass_knob,     // small knob
    brass_big_knob, // medium knob
    brass_button_1, // two-state button
    brass_button_2, // three-state button
    brass_lamp,
};

struct t_brass_control
{
    t_brass_control_kind kind;
    int id;
    const char* caption; // null: none
};

const t_brass_control brass_controls[] = {
    {brass_knob, 73, "pressure"},
    {brass_button_2, 83, "breath"},
    {brass_knob, 136, "breath gain"},
    {brass_knob, 33, "noise gain"},
    {brass_knob, 34, "noise freq"},
    {brass_knob, 140, "vib zeta"},
    {brass_knob, 139, "vib gamma"},
    {brass_knob, 10, "radius rad"},
    {brass_knob, 9, "burger"},
    {brass_knob, 23, "viscosity"},
    {brass_button_2, 79, "mod w"},
    {brass_knob, 91, "mod"},
    {brass_knob, 92, "mod"},
    {brass_knob, 74, "attack"},
    {brass_knob, 76, "decay"},
    {brass_knob, 75, "sustain"},
    {brass_knob, 77, "release"},
    {brass_knob, 137, "sustain"},
    {brass_knob, 138, "release"},
    {brass_big_knob, 4, "radius"},
    {brass_big_knob, 3, "angle"},
    {brass_knob, 7, "vt losses"},
    {brass_button_2, 6, "rad losses"},
    {brass_button_2, 5, "open closed"},
    {brass_knob, 8, "overblow"},
    {brass_knob, 48, "pitch base"},
    {brass_knob, 47, "piston"},
    {brass_knob, 57, "pitch"},
    {brass_knob, 35, "zcor"},
    {brass_knob, 36, "frac"},
    {brass_knob, 78, "reg losses"},
    {brass_big_knob, 11, "H"},
    {brass_big_knob, 15, "width"},
    {brass_big_knob, 39, "length"},
    {brass_big_knob, 40, "radius"},
    {brass_big_knob, 41, "angle"},
    {brass_big_knob, 42, "cup radius"},
    {brass_knob, 13, "freq"},
    {brass_knob, 19, "res"},
    {brass_knob, 16, "mass"},
    {brass_knob, 18, "psi"},
    {brass_knob, 51, "glide"},
    {brass_knob, 21, "reed gain"},
    {brass_knob, 22, "oa"},
    {brass_knob, 24, "ua"},
    {brass_knob, 26, "uin"},
    {brass_knob, 27, "deph"},
    {brass_knob, 32, "zeta"},
    {brass_button_2, 46, "loc var"},
    {brass_knob, 43, "vt losses"},
    {brass_knob, 44, "rad losses"},
    {brass_knob, 45, "gain"},
    {brass_button_2, 29, "reed mode"},
    {brass_button_2, 38, "choc"},
    {brass_knob, 49, "freq shift"},
    {brass_button_1, 1, "reset"},
    {brass_button_1, 2, "pre tune"},
    {brass_knob, 93, "gamma min"},
    {brass_knob, 94, "gamma max"},
    {brass_button_1, 60, "PT log BP"},
    {brass_knob, 61, "PT res"},
    {brass_knob, 62, "PT width"},
    {brass_knob, 141, "legato"},
    {brass_lamp, 133, nullptr},
    {brass_button_1, 134, "reset"},
    {brass_knob, 63, "pitch"},
    {brass_button_2, 64, "dyna"},
    {brass_button_2, 72, "tune"},
    {brass_button_1, 67, "up"},
    {brass_button_1, 66, "down"},
    {brass_button_2, 70, "trans BP"},
    {brass_knob, 71, "res"},
    {brass_knob, 80, "1st step"},
    {brass_knob, 81, "attack"},
    {brass_knob, 82, "wait"},
    {brass_knob, 129, "gamma ref"},
    {brass_button_2, 53, "strong reed"},
    {brass_button_1, 54, "pitch"},
    {brass_button_2, 59, "coarse"},
    {brass_button_2, 69, "range"},
    {brass_button_1, 37, "dump"},
    {brass_button_1, 52, "imp"},
    {brass_knob, 31, "interp"},
    {brass_knob, 30, "glide"},
};

// The panel's width line stands after this many controls rather than first.
constexpr int brass_controls_before_width = 55;
constexpr int brass_columns = 24;

// Each kind's element: its name on the panel, highest value and the field after its id.
const t_panel_row brass_elements[] = {
    {"SMALL_BLACK_KNOB", 0, 0, 127, 0, nullptr},
    {"MEDIUM_BLUE_KNOB", 0, 0, 127, 0, "1"},
    {"CLEAR_SQUARE_BUTTON", 0, 0, 1, 0, nullptr},
    {"CLEAR_SQUARE_BUTTON", 0, 0, 2, 0, nullptr},
    {"LED", 0, 0, 1, 0, "red"},
};

std::string brass_panel()
{
    const t_panel_style style{20, false, 4, 3};
    std::string text;
    int index = 0;
    for (const t_brass_control& control : brass_controls)
    {
        if (index == brass_controls_before_width)
            text += "WIDTH 1000\n";
        t_panel_row row = brass_elements[control.kind];
        row.x = 8 + 41 * (index % brass_columns);
        row.y = 8 + 64 * (index / brass_columns);
        row.id = control.id;
        panel_layout_append(text, row, style);
        if (control.caption != nullptr)
            panel_layout_append(text, {"LABEL", 0, 0, 0, 0, control.caption}, style);
        ++index;
    }
    return text;
}

void register_brass_type(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    const std::string panel = brass_panel();
    fill_type_entry(registry->addCategory("Generators"), {"brass",
                                                          "Brass",
                                                          nullptr,
                                                          brass_help,
                                                          brass_messages,
                                                          brass_inlets,
                                                          brass_outlets,
                                                          {},
                                                          panel.c_str(),
                                                          create_brass});
}

const t_type_step brass_steps[] = {
    {"Generators", register_brass_type},
};
} // namespace

const t_module_family brass_family = {"brass", brass_steps, {}, {}};

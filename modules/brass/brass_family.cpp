#include "modules/brass/brass_family.h"

#include "modular/type_registry.h"
#include "modules/brass/brass.h"

namespace
{
struct t_brass_message
{
    int id;
    const char* name;
    const char* help;
};

const t_brass_message brass_messages[] = {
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

void register_brass_type(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    QELModuleTypeFill* type = registry->addCategory("Generators")->addModuleType("brass");
    if (type == nullptr)
        return;
    for (const t_brass_message& message : brass_messages)
        type->addMessage(message.id, message.name, message.help);
    type->setTexts("Brass", "Brass", brass_help);
    for (const char* inlet : brass_inlets)
        type->addInlet(inlet);
    for (const char* outlet : brass_outlets)
        type->addOutlet(outlet);
    add_rate_and_buffer_arguments(type);
    type->setCreator(create_brass);
}

const t_type_step brass_steps[] = {
    {"Generators", register_brass_type},
};
} // namespace

const t_module_family brass_family = {"brass", brass_steps, {}, {}};

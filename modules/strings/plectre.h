// `plectre`: the force of a plectrum or finger plucking a string. Creation line "rate block stiffness
// strength name". Inputs: trigger, stiffness, inverse stiffness and strength modulations; output: the force.
#pragma once

struct t_module;

// Message ids of the plectrum; scripts and patches carry these numbers, so they never change.
enum t_plectre_param : int
{
    plectre_stiffness = 1,
    plectre_strength = 2,
    plectre_trig = 3,
    plectre_mod1 = 4,
    plectre_mod2 = 5,
    plectre_mod3 = 6,
};
// Ports of the plectrum.
enum t_plectre_input : int
{
    plectre_in_trigger = 1,
    plectre_in_stiffness = 2,
    plectre_in_inverse_stiffness = 3,
    plectre_in_strength = 4,
};
enum t_plectre_output : int
{
    plectre_out_force = 1,
};

t_module* create_plectre(const char* line);

// `plectre`: the force of a plectrum or finger plucking a string. Creation line "rate block stiffness
// strength name". Inputs: trigger, stiffness, inverse stiffness and strength modulations; output: the force.
#pragma once

struct t_module;

t_module* create_plectre(const char* line);

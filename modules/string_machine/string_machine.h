// `string_machine`: a general physical string for script-built instruments. One waveguide string (two
// travelling-wave lines) driven by one of five exciters (force inlet, plectrum, thrown hammer, pressed
// hammer, bow), muted by an optional damper mass lying on it, its far end fixed or pressed by a finger onto
// an anvil, heard at the bridge or at a pickup point. Creation line "rate block name".
// Inlets: gate, velocity (the force with the force exciter), pitch and key pitch in octaves (0 = 261.62 Hz).
// Outlet 1 is the sound; outlets 2 and 3 exist for wiring only.
#pragma once

struct t_module;

t_module* create_string_machine(const char* line);

// `spring_reverb`: torsional waves on a spring, as a forward and a backward delay line of equal length in
// two sections with a scattering junction between them; the far end reflects through a damped low-pass
// after an all-pass diffuser, the near end inverts and adds the input. The output is only the wet signal.
// Its seven settings are parameter objects, set, saved and loaded by the record's defaults.
#pragma once

struct t_module;

// "<rate> <block> <name>"
t_module* create_spring_reverb(const char* line);

// The envelope generators: `adsr` (attack, decay, sustain, release), `adar` (attack then release, holding
// the peak while the gate is on or falling at once), and their voltage-controlled forms `vadsr` and `vadar`,
// whose modulation inputs scale the times (and the sustain) at every attack start. Each has a linear and an
// exponential curve, each curve a block handler and a per-sample handler; the two differ on purpose (the
// modulation's zero point, the peak of `vadsr`, the release of `adar`, the stage reports).
#pragma once

struct t_module;

// "%f %d %f %f %f %f %63s": rate, block size, attack (s), decay (s), sustain level, release (s), name.
t_module* create_adsr(const char* line);
t_module* create_vadsr(const char* line);
// "%f %d %f %f %63s": rate, block size, attack (s), release (s), name.
t_module* create_adar(const char* line);
t_module* create_vadar(const char* line);

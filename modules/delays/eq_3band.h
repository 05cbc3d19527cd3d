// `eq_3band`: a first-order low shelf, a second-order peaking band and a first-order high shelf in series,
// then an output amplitude. Every coefficient glides to a new design over 30 samples, the amplitude over
// 4000; the parameters live in the record's parameter list.
#pragma once

struct t_module;

// "<rate> <block> <name>"
t_module* create_eq_3band(const char* line);

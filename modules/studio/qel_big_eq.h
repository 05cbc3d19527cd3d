// `qel_big_eq`: a mono six-band parametric equaliser followed by a main gain. Each band's response is
// chosen among flat, low shelf, high-pass, peak, low-pass and high shelf, and each band can be switched
// off. Radio buttons on the panel pick a band's response and recall one of six memories: memory 0 is the
// record's own manual setting, stored whenever the record leaves it; memories 1 to 5 are fixed curves.
#pragma once

struct t_module;

// "<rate> <block> <name>"
t_module* create_qel_big_eq(const char* line);

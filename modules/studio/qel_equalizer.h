// `qel_equalizer`: a mono four-band equaliser (low shelf, two peaks, high shelf) whose on/off switch fades
// between the equalised and the dry signal over one ramp.
#pragma once

struct t_module;

// "<rate> <block> <name>"
t_module* create_qel_equalizer(const char* line);

// `vn_resonator` and `vn_reso_brastle`: a force signal rung through a selectable object at a given pitch.
// The modal objects (string, beam, marimba bar, membrane, plate, four free partials) are banks of up to 70
// two-pole modes heard at a left and a right listening point, plus a high-passed residual above the top
// mode; the two tubes are a pair of delay lines with a fractional read, a radiation filter and a loop loss.
// A rising gate strikes (new strike point, pending object changes); a low damper shortens every decay.
// The brastle twin adds radius, opening, decay and slope inputs, strikes within a narrower range and
// silences its modes when a strike comes at a new pitch.
#pragma once

struct t_module;

// "rate block invert name": a positive invert swaps the listening points' message ids 30 and 32.
t_module* create_vn_resonator(const char* line);
t_module* create_vn_reso_brastle(const char* line);

// Test access: the modes in use, a mode's angular frequency (rad/s), the residual path's state, the strike
// point of the last strike and the noise generator's seed.
int vn_resonator_modes_in_use(const t_module* record);
float vn_resonator_mode_omega(const t_module* record, int mode);
float vn_resonator_mode_state(const t_module* record, int mode);
bool vn_resonator_residual_active(const t_module* record);
float vn_resonator_strike_point(const t_module* record);
void vn_resonator_seed(t_module* record, unsigned seed);

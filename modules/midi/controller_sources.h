// The MIDI controller sources: one value of a channel of the synth's MIDI router as a control signal on one
// output. `mod_wheel` (controller 1), `breath_ctrl` (controller 2) and `after_touch` (channel pressure) give
// 0..1, `pitch_wheel` the bend as -1..0.99988; each follows a change along a straight 1000-sample ramp.
// `damper` gives the sustain pedal as 0 or 1. Creation lines read "%f %d %d %63s": rate, block size, MIDI
// channel (0 follows the synth), instance name. Until the synth hands over its router they hold their
// resting output.
#pragma once

struct t_module;

// Ports of every controller source.
enum t_controller_output : int
{
    controller_out_signal = 1
};

t_module* create_mod_wheel(const char* line);
t_module* create_breath_ctrl(const char* line);
t_module* create_after_touch(const char* line);
t_module* create_pitch_wheel(const char* line);
t_module* create_damper(const char* line);

// The message ids and ports the MIDI keyboards share; scripts and patches carry these numbers, so they never
// change.
#pragma once

enum t_keyboard_param : int
{
    // The monophonic keyboards only: sets the count of frames played.
    keyboard_frame_count = 1,
    keyboard_stretch = 2,
    keyboard_error = 3,
    keyboard_velocity_curve = 4,
};

// The outputs of a keyboard's first voice; voice k's stand k times the voice's output count further on.
enum t_keyboard_output : int
{
    keyboard_out_gate = 1,
    keyboard_out_pitch = 2,
    keyboard_out_velocity = 3,
};
